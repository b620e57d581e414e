#!/usr/bin/env bash
# Runs bench_driver beside a simulated QM8400 on VXI-11 inside private
# namespaces (its own loopback and portmapper). Usage:
#   bench/driver-bench.sh BUILD_DIR [SECONDS]   (default 600 s)
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?build folder}" && pwd)
export OSTREL_BUILD_DIR="$build"
rc=0
"$here/../tests/comm/vxi11/netns-run.sh" --rpcbind -- "$build/bin/bench_driver" "${2:-600}" || rc=$?
# The benchmarks' statuses pass; any other (a skip, a set-up that failed) is a failed run.
case $rc in 0|2|3) exit "$rc" ;; *) exit 1 ;; esac
