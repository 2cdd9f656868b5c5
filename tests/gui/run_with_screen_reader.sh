#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program as a screen reader runs beside a desktop: a virtual X
# display, a session bus of its own (dbus-run-session), and on it the AT-SPI
# bus and registry, started by the bus when the first program asks for them.
#   run_with_screen_reader.sh PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when Xvfb, dbus-run-session or at-spi2-core is missing.
for tool in Xvfb dbus-run-session; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped" >&2; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core is not installed: skipped" >&2; exit 77; }

work=$(mktemp -d) || exit 1
xvfb=
finish() {
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$work"
}
trap finish EXIT

# Xvfb picks a free display and writes its number once it takes clients;
# up to 30 s (a watchdog, not a timing claim).
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
tries=0
while [ ! -s "$work/display" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { echo "Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
    sleep 0.1
done
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# A home, settings and runtime folder of its own, where the AT-SPI bus puts
# its socket.
mkdir -m 700 "$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb
dbus-run-session -- "$@"
