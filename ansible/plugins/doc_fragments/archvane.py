# -*- coding: utf-8 -*-
# Copyright: 2026 The Archvane developers. All rights reserved.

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
    type: path
  archvane:
    description:
      - The path of the C(archvane) program on the managed host.
      - Without it, C(archvane) is looked for on C(PATH).
    type: path
'''
