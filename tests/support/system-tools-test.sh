#!/usr/bin/env bash
# system_tool takes a tool from the system's own folders only: a tool of the
# same name first on PATH, in a folder the user controls, is never chosen
# (the scripts run it with root powers), and a tool found nowhere else is
# reported missing.
set -euo pipefail
. "$(dirname "$0")/system-tools.sh"

dir=$(mktemp -d "${TMPDIR:-/tmp}/ostrel-system-tools-XXXXXX")
trap 'rm -rf "$dir"' EXIT

# Fakes of tools the test scripts run as root, and of one no system has.
missing="ostrel-no-such-tool-$$"
tools=(sh unshare mount ip rpcbind)
for name in "${tools[@]}" "$missing"; do
  printf '#!/bin/sh\necho fake\n' >"$dir/$name"
  chmod +x "$dir/$name"
done
PATH="$dir:/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin"

fails=0
fail() { echo "FAIL: $*" >&2; fails=$((fails + 1)); }

for name in "${tools[@]}" "$missing"; do
  want=""
  for d in /usr/sbin /usr/bin /sbin /bin; do
    if [ -f "$d/$name" ] && [ -x "$d/$name" ]; then want="$d/$name"; break; fi
  done
  rc=0
  got=$(system_tool "$name" some-package 2>"$dir/err") || rc=$?
  if [ -n "$want" ]; then
    [ "$rc" -eq 0 ] && [ "$got" = "$want" ] ||
      fail "system_tool $name gave '$got' (status $rc), not the system's $want"
  else
    [ "$rc" -ne 0 ] && [ -z "$got" ] ||
      fail "system_tool $name gave '$got' (status $rc): the system has none, only the fake on PATH"
    grep -q "$name not found.*Debian package some-package" "$dir/err" ||
      fail "system_tool $name: the message does not name the tool and its package: $(cat "$dir/err")"
  fi
done

[ "$fails" -eq 0 ] || exit 1
echo "system_tool: ${#tools[@]} tools and a missing one looked up past fakes first on PATH"
