#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program beside Orca, the desktop's screen reader, as a person
# who cannot see the screen runs it: a virtual X display with the openbox
# window manager, a session bus of its own (dbus-run-session) and on it the
# AT-SPI bus and registry, speech-dispatcher speaking with espeak-ng (into
# ALSA's null device: nobody listens), and Orca itself with its debug log,
# all in a home and runtime folder of their own. The program finds the
# log, where Orca writes each thing it speaks ("SPEECH OUTPUT: '...'"), in
# ARCHVANE_ORCA_LOG; xdotool types as the person does.
#   run_with_orca.sh PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when Orca, or anything else it needs here, is missing;
# scripts/install-deps installs them all.
if [ "$1" = "--inside-session" ]; then
    shift
    # speech-dispatcher with this session's settings only: espeak-ng, to a
    # sound device that takes everything and plays nothing.
    mkdir -p "$XDG_CONFIG_HOME/speech-dispatcher" "$work/speech-dispatcher"
    cat >"$XDG_CONFIG_HOME/speech-dispatcher/speechd.conf" <<EOF
LogLevel 3
LogDir "$work/speech-dispatcher"
AddModule "espeak-ng" "sd_espeak-ng" "espeak-ng.conf"
DefaultModule espeak-ng
AudioOutputMethod "alsa"
AudioALSADevice "null"
EOF
    speech-dispatcher --run-single --timeout 0 --communication-method unix_socket \
        --socket-path "$XDG_RUNTIME_DIR/speech-dispatcher/speechd.sock" \
        --config-dir "$XDG_CONFIG_HOME/speech-dispatcher" --log-dir "$work/speech-dispatcher" \
        >"$work/speech-dispatcher.log" 2>&1 &
    speech=$!
    # Orca asks pgrep whether another Orca of this user runs, and then
    # refuses to start: one that runs on the person's own desktop, or in
    # another test's session, is on other buses than this one, and leaves
    # this one alone. Here the answer is no.
    mkdir -p "$work/bin"
    printf '#!/bin/sh\nexit 1\n' >"$work/bin/pgrep"
    chmod +x "$work/bin/pgrep"
    # Orca writes its log through Python's buffered files: to a file it
    # comes in blocks of 8 KiB, and what it last said stays in the buffer
    # until more follows. To a terminal it comes line by line, so Orca logs
    # to the terminal that script(1) gives it, and script copies each line
    # to the log as it comes.
    PATH="$work/bin:$PATH" script --quiet --flush --command \
        "echo \$\$ >'$work/orca.pid'; exec orca --disable braille --disable braille-monitor \
        --user-prefs '$work/orca' --debug-file /dev/tty >'$work/orca.out' 2>&1" \
        "$ARCHVANE_ORCA_LOG" </dev/null >/dev/null 2>&1 &
    terminal=$!
    finish_session() {
        orca=$(cat "$work/orca.pid" 2>/dev/null)
        kill "$orca" "$terminal" "$speech" 2>/dev/null
        # Orca takes its time over a TERM; a second later it is killed.
        tries=0
        while kill -0 "$orca" 2>/dev/null && [ "$tries" -lt 10 ]; do
            tries=$((tries + 1))
            sleep 0.1
        done
        [ -n "$orca" ] && kill -9 "$orca" 2>/dev/null
        wait 2>/dev/null
    }
    trap finish_session EXIT
    # Orca says that it is on once it listens to the desktop: up to 60 s (a
    # watchdog, not a timing claim).
    tries=0
    until grep -q "SPEECH OUTPUT: 'Screen reader on" "$ARCHVANE_ORCA_LOG" 2>/dev/null; do
        tries=$((tries + 1))
        if [ "$tries" -gt 600 ] || ! kill -0 "$terminal" 2>/dev/null; then
            echo "Orca did not start" >&2
            cat "$work/orca.out" "$work/speech-dispatcher.log" >&2
            tail -n 40 "$ARCHVANE_ORCA_LOG" >&2
            exit 1
        fi
        sleep 0.1
    done
    "$@"
    exit $?
fi

for tool in orca Xvfb openbox xdotool dbus-run-session speech-dispatcher; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$tool is not installed: skipped" >&2; exit 77; }
done
[ -x /usr/libexec/at-spi-bus-launcher ] || { echo "at-spi2-core is not installed: skipped" >&2; exit 77; }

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

# Waits up to 30 s (a watchdog, not a timing claim) for a file to be there
# and have something in it.
wait_for() {
    tries=0
    until [ -s "$1" ]; do
        tries=$((tries + 1))
        [ "$tries" -gt 300 ] && { echo "$2 did not start" >&2; cat "$work"/*.log >&2; exit 1; }
        sleep 0.1
    done
}

# A home, settings and runtime folder of its own, set before the session
# bus starts, so that the AT-SPI bus it starts puts its socket there too.
mkdir -m 700 "$work/runtime"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_CACHE_HOME="$work/cache" \
    XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" QT_QPA_PLATFORM=xcb \
    ARCHVANE_ORCA_LOG="$work/orca.log" work
# Qt's bridge to the accessibility bus turns on because a screen reader
# runs, as on a desktop, not because a variable forces it.
unset QT_LINUX_ACCESSIBILITY_ALWAYS_ON QT_ACCESSIBILITY

Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
wait_for "$work/display" Xvfb
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

openbox --sm-disable --startup "touch $work/wm-ready" >"$work/openbox.log" 2>&1 &
wm=$!
tries=0
until [ -e "$work/wm-ready" ]; do
    tries=$((tries + 1))
    [ "$tries" -gt 300 ] && { echo "openbox did not start" >&2; cat "$work/openbox.log" >&2; exit 1; }
    sleep 0.1
done

dbus-run-session -- "$0" --inside-session "$@"
