#!/bin/sh
# Both simulated LAN hosts answer as meters of one family, so that a search
# finds two and the operator must choose.
n=$(printf '%s' "$2" | sed 's/.*LAN\([0-9]*\).*/\1/')
exec "$OSTREL_BUILD_DIR/bin/vxi11sim" --model 3 --idn "KELVARIN,531201,LAN$n,F1.01"
