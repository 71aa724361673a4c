#!/bin/sh
# dpkg-shlibdeps as the package build runs it, leaving out the window toolkit's packages: only the
# view library links them, and it is loaded only when dialogs are shown in real windows (the package
# recommends the toolkit instead).
case "${1:-}" in
--version | --help) exec dpkg-shlibdeps "$@" ;;
esac
exec dpkg-shlibdeps -xlibwxgtk3.2-1 -xlibwxbase3.2-1 -xlibx11-6 "$@"
