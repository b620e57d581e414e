# Sourced by the scripts that start system daemons and administration tools
# (rpcbind, ip, unshare, ...). They are looked up in the system's own folders
# only: an ordinary user's login PATH has no sbin folders, and a tool that
# runs with root powers must not come from a folder the user controls.
#
#   system_tool NAME [PACKAGE]   prints the tool's path, or fails naming it

SYSTEM_TOOL_DIRS=(/usr/sbin /usr/bin /sbin /bin)

system_tool() {
  local d
  for d in "${SYSTEM_TOOL_DIRS[@]}"; do
    if [ -f "$d/$1" ] && [ -x "$d/$1" ]; then
      printf '%s\n' "$d/$1"
      return 0
    fi
  done
  echo "$1 not found in ${SYSTEM_TOOL_DIRS[*]}${2:+ (Debian package $2; ./setup installs it)}" >&2
  return 1
}
