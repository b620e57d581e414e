#!/bin/sh
# The meter of one LAN host in the device-search test, started as
#   lan-meter.sh --idn "KELVARIN,QM6700,LAN<n>,F1.01"
# Host 1 answers as a QM8400-family meter, host 2 as a QM640.
n=$(printf '%s' "$2" | sed 's/.*LAN\([0-9]*\).*/\1/')
if [ "$n" = 1 ]; then
  exec "$OSTREL_BUILD_DIR/bin/vxi11sim" --model 31 --idn "KELVARIN,QM8402,LAN$n,F1.01"
fi
exec "$OSTREL_BUILD_DIR/bin/vxi11sim" --model 3 --idn "KELVARIN,531201,LAN$n,F1.01"
