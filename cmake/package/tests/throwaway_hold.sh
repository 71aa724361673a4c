#!/bin/sh
# Run in a mount namespace of its own: makes a throw-away root (throwaway_root.sh), writes its folder into
# <ready> once it is there and keeps it until this process is ended (the test ends it with itself).
# The test runs its commands in the root through this process's namespace.
# Arguments: <layers folder> <test folders, ':' between them> <ready file>
set -eu
layers=$1
folders=$2
ready=$3
. "$(dirname "$0")/throwaway_root.sh"
echo "$root" >"$ready.part"
mv "$ready.part" "$ready"
exec sleep infinity
