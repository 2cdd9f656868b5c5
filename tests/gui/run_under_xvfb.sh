#!/bin/sh
# SPDX-License-Identifier: GPL-3.0-or-later
# Runs a test program in a real X window on a virtual display.
#   run_under_xvfb.sh PROGRAM [ARGUMENTS...]
# Exits 77 (skipped) when xvfb-run is not installed.
command -v xvfb-run >/dev/null 2>&1 || { echo "xvfb-run is not installed: skipped" >&2; exit 77; }
exec xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$@"
