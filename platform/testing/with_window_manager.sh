#!/bin/sh
# Runs a command on the display under a window manager, as a desktop has one: openbox is started first
# and the command runs once it manages the screen (it tells so through a pipe); openbox ends after the
# command. The command's status is this script's. Usage: with_window_manager.sh command [arguments...]
set -eu
# A test program asked for the list of its tests shows no window: no window manager for it.
for arg in "$@"; do
  if [ "$arg" = "--gtest_list_tests" ]; then
    exec "$@"
  fi
done
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkfifo "$work/ready"
# Its own cache folder: the session log goes there, not into the home folder.
XDG_CACHE_HOME="$work" openbox --sm-disable --startup "sh -c 'echo up >\"$work/ready\"'" >"$work/log" 2>&1 &
wm=$!
if ! timeout 60 sh -c "read up <\"$work/ready\""; then
  echo "openbox did not start:" >&2
  cat "$work/log" >&2
  kill "$wm" 2>/dev/null || true
  exit 1
fi
status=0
"$@" || status=$?
kill "$wm" 2>/dev/null || true
wait "$wm" 2>/dev/null || true
exit "$status"
