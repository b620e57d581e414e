#!/usr/bin/env bash
# Runs a command in private network, mount and PID namespaces: loopback up, a
# private /run and /tmp, optionally a private rpcbind and a small LAN of
# namespace hosts behind a bridge. Every process started here ends with the
# command, and nothing ever reaches the machine's own network or stays behind
# in its /tmp.
#
#   netns-run.sh [--rpcbind] [--lan SIM] -- command [args...]
#
# --rpcbind  a portmapper on this namespace's loopback
# --lan SIM  bridge br0 at 10.77.0.1/24 with three hosts: 10.77.0.2 and
#            10.77.0.3 run rpcbind and SIM (a vxi11sim), 10.77.0.4 runs only
#            rpcbind. Exports OSTREL_LAN_BROADCAST and OSTREL_LAN_METERS.
#
# As an ordinary user the namespaces sit in a user namespace where this script
# is root (tests/support/as-root.sh); exit status 77 means skipped.
set -euo pipefail

if [ -z "${OSTREL_NETNS:-}" ]; then
  export OSTREL_NETNS=$$
  exec "$(dirname "$0")/../../support/as-root.sh" --net --mount --pid --fork --kill-child --mount-proc -- "$0" "$@"
fi

want_rpcbind=0
lan_sim=""
while [ $# -gt 0 ]; do
  case "$1" in
    --rpcbind) want_rpcbind=1; shift ;;
    --lan) lan_sim="$2"; shift 2 ;;
    --) shift; break ;;
    *) break ;;
  esac
done
[ $# -gt 0 ] || { echo "netns-run.sh: no command" >&2; exit 2; }

. "$(dirname "$0")/../../support/system-tools.sh"
IP=$(system_tool ip iproute2)
MOUNT=$(system_tool mount mount)
UNSHARE=$(system_tool unshare util-linux)
RPCBIND=$(system_tool rpcbind rpcbind)
RPCINFO=$(system_tool rpcinfo rpcbind)

# rpcbind changes to its own user and drops its groups, which a user namespace
# that maps the caller alone does not allow.
if { [ "$want_rpcbind" = 1 ] || [ -n "$lan_sim" ]; } && [ "$(cat /proc/self/setgroups)" = deny ]; then
  echo "netns-run.sh: skipped: rpcbind needs root, or subordinate ids for ${USER:-this user}" \
    "(/etc/subuid and /etc/subgid, package uidmap)" >&2
  exit 77
fi

"$IP" link set lo up
"$MOUNT" -t tmpfs tmpfs /run

# The PID namespace ends with the command and kills what is left at once: an
# X server (xvfb-run stops it without waiting) or a message bus has no time to
# remove its lock and sockets. They land in a /tmp of this run's own, which
# goes with the namespace; TMPDIR points there too. A folder of the caller's
# under /tmp (a build there, the command) stays reachable.
declare -A keep=()
for p in "$PWD" "$(cd "$(dirname "$0")" && pwd)" "${OSTREL_BUILD_DIR:-}" "${OSTREL_SOURCE_DIR:-}" "$lan_sim" "$@"; do
  case "$p" in /tmp/?*) top=${p#/tmp/}; top=${top%%/*} ;; *) continue ;; esac
  if [ -e "/tmp/$top" ]; then keep["$top"]=1; fi
done
if [ ${#keep[@]} -gt 0 ]; then
  mkdir /run/host-tmp
  "$MOUNT" --rbind /tmp /run/host-tmp
fi
"$MOUNT" -t tmpfs -o mode=1777 tmpfs /tmp
for top in "${!keep[@]}"; do
  if [ -d "/run/host-tmp/$top" ]; then mkdir "/tmp/$top"; else : >"/tmp/$top"; fi
  "$MOUNT" --rbind "/run/host-tmp/$top" "/tmp/$top"
done
export TMPDIR=/tmp

wait_portmapper() {  # $1: a command prefix that runs in the host's namespaces
  for _ in $(seq 1 100); do
    if $1 "$RPCINFO" -p 127.0.0.1 >/dev/null 2>&1; then return 0; fi
    sleep 0.05
  done
  echo "netns-run.sh: rpcbind did not start" >&2
  return 1
}

if [ "$want_rpcbind" = 1 ]; then
  "$RPCBIND" -f &
  wait_portmapper ""
fi

if [ -n "$lan_sim" ]; then
  "$IP" link add br0 type bridge
  "$IP" addr add 10.77.0.1/24 brd 10.77.0.255 dev br0
  "$IP" link set br0 up
  for n in 1 2 3; do
    addr="10.77.0.$((n + 1))"
    "$IP" netns add "h$n"
    "$IP" link add "v$n" type veth peer name eth0 netns "h$n"
    "$IP" link set "v$n" master br0 up
    "$IP" netns exec "h$n" "$IP" link set lo up
    "$IP" netns exec "h$n" "$IP" addr add "$addr/24" brd 10.77.0.255 dev eth0
    "$IP" netns exec "h$n" "$IP" link set eth0 up
    run_sim=""
    if [ "$n" -le 2 ]; then run_sim="$lan_sim"; fi
    # Each host has its own /run, so rpcbind and the simulator meet there.
    "$IP" netns exec "h$n" "$UNSHARE" --mount sh -c '
      "$3" -t tmpfs tmpfs /run
      "$4" -f &
      for i in $(seq 1 100); do "$5" -p 127.0.0.1 >/dev/null 2>&1 && break; sleep 0.05; done
      if [ -n "$1" ]; then exec "$1" --idn "KELVARIN,QM6700,LAN$2,F1.01"; fi
      wait' sh "$run_sim" "$n" "$MOUNT" "$RPCBIND" "$RPCINFO" >/dev/null &
  done
  # Ready when each simulator is registered with its host's portmapper.
  for n in 1 2; do
    ok=0
    for _ in $(seq 1 200); do
      if "$IP" netns exec "h$n" "$RPCINFO" -p "10.77.0.$((n + 1))" 2>/dev/null | grep -q 395183; then ok=1; break; fi
      sleep 0.05
    done
    [ "$ok" = 1 ] || { echo "netns-run.sh: simulator on h$n did not register" >&2; exit 1; }
  done
  export OSTREL_LAN_BROADCAST=10.77.0.255
  export OSTREL_LAN_METERS="10.77.0.2 10.77.0.3"
fi

"$@"
