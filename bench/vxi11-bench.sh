#!/usr/bin/env bash
# Runs bench_vxi11 against vxi11sim inside a private network namespace with
# its own rpcbind. Usage: bench/vxi11-bench.sh [build-dir]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
. "$here/../tests/support/system-tools.sh"
rpcinfo=$(system_tool rpcinfo rpcbind)
rc=0
"$here/../tests/comm/vxi11/netns-run.sh" --rpcbind -- bash -c '
  "$1/bin/vxi11sim" >/dev/null &
  export OSTREL_BENCH_PEER_PID=$!
  for _ in $(seq 1 100); do "$2" -p 127.0.0.1 2>/dev/null | grep -q 395183 && break; sleep 0.05; done
  LD_LIBRARY_PATH="$1/lib" "$1/bin/bench_vxi11"
' bash "$build" "$rpcinfo" || rc=$?
# The benchmarks' statuses pass; any other (a skip, a set-up that failed) is a failed run.
case $rc in 0|2|3) exit "$rc" ;; *) exit 1 ;; esac
