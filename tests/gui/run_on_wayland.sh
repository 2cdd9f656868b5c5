#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program as a client of a Wayland compositor: weston with its
# headless backend, in a runtime folder of its own, and no X display.
#   QT_PLUGINS=DIR run_on_wayland.sh PROGRAM [ARGUMENTS...]
# QT_PLUGINS is Qt's plugin folder. Exits 77 (skipped) when weston or Qt's
# Wayland platform (qt6-wayland) is not installed.
command -v weston >/dev/null 2>&1 || { echo "weston is not installed: skipped" >&2; exit 77; }
ls "$QT_PLUGINS"/platforms/libqwayland-*.so >/dev/null 2>&1 ||
    { echo "Qt's Wayland platform (qt6-wayland) is not installed: skipped" >&2; exit 77; }

work=$(mktemp -d) || exit 1
compositor=
finish() {
    [ -n "$compositor" ] && kill "$compositor" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

mkdir -m 700 "$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime"
unset DISPLAY QT_QPA_PLATFORM
# The headless compositor has no seat; Qt 6.4's Wayland input method reads
# the seat's text input without looking and ends the program on the first
# line edit. A desktop always has a seat; here the plain compose input
# method stands in.
export QT_IM_MODULE=compose
weston --backend=headless-backend.so --use-pixman --socket=wayland-test \
    --width=1280 --height=1024 --idle-time=0 >"$work/weston.log" 2>&1 &
compositor=$!
# Up to 30 s for its socket (a watchdog, not a timing claim).
tries=0
until [ -S "$XDG_RUNTIME_DIR/wayland-test" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { echo "weston did not start" >&2; cat "$work/weston.log" >&2; exit 1; }
    sleep 0.1
done
WAYLAND_DISPLAY=wayland-test "$@"
