#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program on a virtual X display managed by openbox, as on a
# person's desktop: real windows, a window manager that places, decorates
# and focuses them, and xdotool to move the mouse and type.
#   run_on_desktop.sh PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when Xvfb, openbox or xdotool is not installed.
for tool in Xvfb openbox xdotool; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped" >&2; exit 77; }
done

work=$(mktemp -d) || exit 1
xvfb=
wm=
finish() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

# Waits up to 30 s (a watchdog, not a timing claim) for a file to have
# something in it.
wait_for() {
    tries=0
    while [ ! -s "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && { echo "$2 did not start" >&2; cat "$work"/*.log >&2; exit 1; }
        sleep 0.1
    done
}

# Xvfb picks a free display and writes its number once it takes clients.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "$work/display" Xvfb
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# openbox with its shipped settings only, in a home of its own; it runs the
# startup command once it manages the screen.
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache"
openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
wm=$!
tries=0
until [ -e "$work/wm-ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { echo "openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.1
done

mkdir -m 700 "$work/runtime" && export XDG_RUNTIME_DIR="$work/runtime"
QT_QPA_PLATFORM=xcb "$@"
