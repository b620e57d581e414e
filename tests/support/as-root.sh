#!/usr/bin/env bash
# Runs a command with root powers that stay inside namespaces of its own, so
# that a test may mount, make network namespaces and start rpcbind: as root
# the command runs as it is (in the namespaces the options ask for); as an
# ordinary user it runs as root of a user namespace of its own. Exits 77,
# which the namespace tests take as "skipped", when neither is possible.
#
#   as-root.sh [unshare options] -- command [args...]
set -euo pipefail

opts=()
while [ $# -gt 0 ] && [ "$1" != -- ]; do opts+=("$1"); shift; done
[ $# -gt 0 ] && shift
[ $# -gt 0 ] || { echo "as-root.sh: no command" >&2; exit 2; }

. "$(dirname "$0")/system-tools.sh"
UNSHARE=$(system_tool unshare util-linux)

if [ "$(id -u)" -eq 0 ]; then
  [ ${#opts[@]} -eq 0 ] && exec "$@"
  exec "$UNSHARE" "${opts[@]}" "$@"
fi

# The user's subordinate ids (/etc/subuid, newuidmap from the uidmap package)
# give a namespace where a daemon may change its user and groups, as rpcbind
# does; without them the user alone is mapped to root.
for map in "--map-auto --map-root-user" "--map-root-user"; do
  # shellcheck disable=SC2086
  if "$UNSHARE" $map true 2>/dev/null; then
    exec "$UNSHARE" $map "${opts[@]}" "$@"
  fi
done
echo "as-root.sh: skipped: needs root or unprivileged user namespaces" \
  "(/proc/sys/user/max_user_namespaces above 0, /proc/sys/kernel/unprivileged_userns_clone 1 where it exists)" >&2
exit 77
