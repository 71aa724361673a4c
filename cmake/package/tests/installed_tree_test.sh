#!/bin/sh
# The installed tree on its own: `cmake --install` into a folder of the test's sandbox, then moved
# elsewhere. Every ELF file of the tree finds each library it links (ldd), the libraries and programs
# the shipped programs load or start by name lie where they look for them, and the programs a site
# starts answer --help with status 0.
# Arguments: <build folder> <work folder>
set -u
build=$1
work=$2
rm -rf "$work"
mkdir -p "$work"
failed=0
fail() {
    echo "FAIL: $*"
    failed=1
}

cmake --install "$build" --prefix "$work/installed" >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    echo "FAIL: cmake --install"
    exit 1
}
mv "$work/installed" "$work/tree"
tree=$work/tree

elves=0
for file in $(find "$tree" -type f | sort); do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' \n')" = "177ELF" ] || continue
    elves=$((elves + 1))
    out=$(ldd "$file" 2>&1) || fail "ldd ${file#"$tree"/}: $out"
    missing=$(printf '%s\n' "$out" | grep 'not found')
    [ -z "$missing" ] || fail "${file#"$tree"/} lacks: $missing"
done
[ "$elves" -gt 0 ] || fail "no program or library installed"

# Loaded or started by name at run time (ldd cannot see these).
for file in libReadmill.so libDAZEZ.so libPinboard.so libPortlatch.so libZnVideoAnalytics.so libZnServer.so \
    libZnServerDll.so libZnPolyeye.so libPlaytape.so libHostaid.so libCrashkeep.so libUsergate.so \
    libLaneface.so libJfifkit.so libSSL.so libReDeradEra.so libplatform_ui.so libplatform_uiview.so \
    libplatform_olestr.so libplatform_clock.so Centrex Vigilor VyrStartupAgent ZnServerDaemon \
    VyrLPR_DL/Neuroread VyrLPR_DL/libInferplate.so VyrLPR_DL/libNetcloak.so VyrLPR_DL/libFaultsnap.so; do
    [ -f "$tree/$file" ] || fail "$file is not installed"
done

# Each answers --help at once, in a runtime root of the test's own; a deadline ends one that starts
# serving instead. As root each runs in a process namespace of its own, so that whatever it started
# (a program that took the word for a start and handed itself on) ends with it.
export LPR_SANDBOX_ROOT="$work/runtime"
contain=""
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --kill-child true 2>/dev/null; then
    contain="unshare --pid --fork --kill-child"
fi
for program in Lanekeeper Snapdesk Vigilor ZnServerDaemon VyrStartupAgent Platescope lanehost \
    tools/znclient tools/modelcodec tools/modelfolder tools/picturemaker; do
    timeout -k 5 30 $contain "$tree/$program" --help >"$work/help.out" 2>&1 </dev/null
    status=$?
    [ "$status" -eq 0 ] || fail "$program --help ended with status $status: $(head -c 400 "$work/help.out")"
done

[ "$failed" -eq 0 ] || exit 1
echo "installed tree: $elves ELF files resolve, the programs answer --help"
rm -rf "$work"
