# -*- coding: utf-8 -*-
# Copyright: (c) 2026-2027, The Archvane developers <archvane@example.org>
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function

__metaclass__ = type


class ModuleDocFragment(object):
    """The options every module of archvane.pane takes: which machine, which program."""

    DOCUMENTATION = r'''
options:
  machine:
    description:
      - The simulated Mac's folder on the managed host.
      - Without it, archvane's default machine is used (C($XDG_STATE_HOME/archvane/machine) of
        the user the module runs as), made from the default profile on first use.
      - Taken as it is written, as archvane takes C(--machine); C(~) and variables such as
        C($HOME) are not expanded. A relative path is taken from the folder the module runs
        in; give an absolute one.
      - A machine that someone other than the user the module runs as and root can change (the
        folder, a folder above it, a tool or the program a tool leads to belongs to another user,
        or its group or others can write it) is refused before any of its tools runs, and the
        task fails with archvane's message naming the entry, its owner and its mode.
    type: str
  archvane:
    description:
      - The path of the C(archvane) program on the managed host.
      - Without it, C(archvane) is looked for on C(PATH).
    type: path
  timeout:
    description:
      - How long, in seconds, each of the Mac's tools (C(/usr/sbin/nvram), C(/usr/bin/lipo),
        C(/usr/sbin/systemsetup)) may take before archvane stops it, from 0.1 to 3600; passed
        as C(archvane --timeout). A tool stopped this way counts as failed.
      - The real tools answer within a second or two; a task runs about seven of them, so the
        default keeps a task on a Mac whose tools hang to a minute or so.
    type: float
    default: 10
'''
