#!/bin/sh
# Runs a command through xvfb-run on a virtual display of its own. The display number is this script's
# process id, which no other process running now has: parallel test runs never pick the same display
# (xvfb-run's own search for a free number races between runs that start at once, and the loser's
# clients then meet the winner's server without its key). Usage: on_own_display.sh <xvfb-run> [xvfb-run
# arguments...] command [arguments...]
set -eu
xvfb=$1
shift
exec "$xvfb" -n "$$" "$@"
