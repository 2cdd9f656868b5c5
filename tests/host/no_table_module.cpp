// SPDX-License-Identifier: GPL-3.0-or-later
// A loadable module that exports no class table, for the host's tests.

extern "C" __attribute__((visibility("default"))) int archvane_not_a_pane() {
    return 1;
}
