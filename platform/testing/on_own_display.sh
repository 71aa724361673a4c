#!/bin/bash
# Runs a command on a virtual X display (Xvfb) of its own. The server takes the first display number
# nobody listens on and tells it through a pipe (-displayfd): runs that start at once, a lock file left
# by a killed server or a server of an earlier run still ending never make a run fail, as a number
# picked beforehand could. The command gets that display and a cookie of its own; the server is ended
# and waited for after it, and ends with this script if the script is killed. The command's status is
# this script's.
# Usage: on_own_display.sh <Xvfb> [server arguments...] -- command [arguments...]
set -eu
xvfb=$1
shift
server_args=()
while [ $# -gt 0 ] && [ "$1" != "--" ]; do
  server_args+=("$1")
  shift
done
if [ $# -lt 2 ]; then
  echo "usage: on_own_display.sh <Xvfb> [server arguments...] -- command [arguments...]" >&2
  exit 2
fi
shift
# A test program asked for the list of its tests (as the build asks when it registers them) shows no
# window: it runs without a display, so that a loaded build machine never waits for a server to list
# tests.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done
work=$(mktemp -d)
server=
end_server() {
  if [ -n "$server" ]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap end_server EXIT
cookie=$(mcookie)
# The server takes every cookie of its file, whatever display an entry names; the command's copy names
# the display the server chose.
touch "$work/server" "$work/client"
xauth -q -f "$work/server" add :0 MIT-MAGIC-COOKIE-1 "$cookie"
mkfifo "$work/display"
setpriv --pdeathsig TERM "$xvfb" -displayfd 3 -nolisten tcp -auth "$work/server" "${server_args[@]}" \
  3>"$work/display" >"$work/log" 2>&1 &
server=$!
number=
read -r -t 60 number <"$work/display" || true
if [ -z "$number" ]; then
  echo "the virtual display did not start:" >&2
  cat "$work/log" >&2
  exit 1
fi
xauth -q -f "$work/client" add ":$number" MIT-MAGIC-COOKIE-1 "$cookie"
status=0
DISPLAY=":$number" XAUTHORITY="$work/client" "$@" || status=$?
exit "$status"
