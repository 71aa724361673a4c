#!/bin/sh
# The installed tree on its own: `cmake --install` into a folder of the test's sandbox, then moved
# elsewhere. Every ELF file of the tree finds each library it links (ldd), the libraries and programs
# the shipped programs load or start by name lie where they look for them, and every installed program
# answers --help and --version before it does anything else and refuses a bad argument.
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

# Every installed program answers --help and --version on standard output with status 0 before it
# does anything else: run from the moved tree, with the home, temporary, runtime and state folders and
# the working folder empty folders of the test's own, it writes nothing in the tree or in them and makes
# no object folder for that runtime root. A bad argument ends it with status 2, named on standard error.
# A deadline ends one that starts serving instead; as root each runs in a process namespace of its own,
# so that whatever it started (a program that took the word for a start and handed itself on) ends with
# it.
scratch=$work/scratch
contain=""
if [ "$(id -u)" -eq 0 ] && unshare --pid --fork --kill-child true 2>/dev/null; then
    contain="unshare --pid --fork --kill-child"
fi
listing() {
    find "$tree" "$scratch" -printf '%p %y %s %T@\n' | sort
}
# The object folders in /dev/shm that name our runtime root as theirs.
objects() {
    for mark in /dev/shm/lpr*/.root; do
        [ -f "$mark" ] && [ "$(cat "$mark" 2>/dev/null)" = "$scratch/runtime" ] && echo "${mark%/.root}"
    done
}
run() {
    rm -rf "$scratch"
    mkdir -p "$scratch/home" "$scratch/tmp" "$scratch/runtime" "$scratch/runtime.state" "$scratch/cwd" \
        "$scratch/xdg"
    listing >"$work/before"
    (cd "$scratch/cwd" && HOME=$scratch/home TMPDIR=$scratch/tmp XDG_RUNTIME_DIR=$scratch/xdg \
        XDG_CONFIG_HOME=$scratch/home/.config XDG_DATA_HOME=$scratch/home/.local/share \
        XDG_STATE_HOME=$scratch/home/.local/state XDG_CACHE_HOME=$scratch/home/.cache \
        LPR_SANDBOX_ROOT=$scratch/runtime LPR_STATE_ROOT=$scratch/runtime.state \
        timeout -k 5 30 $contain "$tree/$1" "$2" >"$work/out" 2>"$work/err" </dev/null)
    status=$?
    listing >"$work/after"
}
programs=""
for file in $(find "$tree" -type f -perm -u+x | sort); do
    [ "$(head -c 4 "$file" | od -An -c | tr -d ' \n')" = "177ELF" ] && programs="$programs ${file#"$tree"/}"
done
for program in Lanekeeper Snapdesk Vigilor ZnServerDaemon VyrStartupAgent Platescope VyrLPR_DL/Neuroread \
    Centrex lanehost tools/znclient tools/znkey tools/usergate_adduser; do
    case " $programs " in *" $program "*) ;; *) fail "$program is not an installed program" ;; esac
done
answered=0
for program in $programs; do
    for option in --help --version; do
        run "$program" "$option"
        said="$(head -c 400 "$work/out")$(head -c 400 "$work/err")"
        [ "$status" -eq 0 ] || fail "$program $option ended with status $status: $said"
        [ -s "$work/out" ] || fail "$program $option printed nothing on standard output: $said"
        changed=$(diff "$work/before" "$work/after" | grep '^[<>]' | head -n 8)
        [ -z "$changed" ] || fail "$program $option changed files:
$changed"
        made=$(objects)
        [ -z "$made" ] || fail "$program $option made object folders: $made"
        rm -rf $made
        answered=$((answered + 1))
    done
    run "$program" --no-such-option
    [ "$status" -eq 2 ] || fail "$program --no-such-option ended with status $status, not 2"
    grep -q -e '--no-such-option' "$work/err" || fail "$program --no-such-option: not named on standard error: \
$(head -c 400 "$work/err")"
    rm -rf $(objects)
done

[ "$failed" -eq 0 ] || exit 1
echo "installed tree: $elves ELF files resolve; $answered answers of --help and --version wrote nothing"
rm -rf "$work"
