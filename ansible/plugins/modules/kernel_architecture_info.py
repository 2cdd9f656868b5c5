#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026-2027, The Archvane developers <archvane@example.org>
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kernel_architecture_info
short_description: Report which kernel a simulated Mac runs, starts next, and can start
description:
  - Reads what the Archvane preference pane shows on a Mac on Mac OS X 10.6, through the
    C(archvane) program, for reports across a fleet; changes nothing.
  - Without C(user) and C(password) it loads the pane (C(archvane status)) and returns the kernel
    running now and the one the machine starts next.
  - With them it also unlocks the pane (C(archvane check)), which is when the pane tells
    which of its two kernels this machine can start, and why the 64-bit one is ruled out.
  - The password reaches archvane only on its standard input (C(--password-stdin)).
version_added: "1.0.0"
author:
  - The Archvane developers (@archvane)
extends_documentation_fragment:
  - archvane.pane.archvane
options:
  user:
    description:
      - The administrator who unlocks the pane, to learn which kernels the machine can start.
    type: str
  password:
    description:
      - The administrator's password, given with C(user). It is never logged or shown.
    type: str
attributes:
  check_mode:
    support: full
    description: It changes nothing, in check mode or not.
  diff_mode:
    support: none
    description: It changes nothing, so there is no difference to show.
notes:
  - A Mac whose pane is usable but limited is reported, not failed, so that a fleet's report
    has a row for every Mac. A missing tool gives C(usable) false and names it in
    C(missing_tools); a refused unlock gives C(unlocked) false and archvane's message in
    C(error). The task fails only when archvane cannot run or the machine cannot be opened.
  - The simulated Mac writes one line to its log for each tool that the pane runs, reading
    included, as with every use of the pane.
  - Use pipelining (C(pipelining = True) in the C([connection]) section of C(ansible.cfg)), so
    that the password never lands in a temporary file on the managed host.
  - The collection's playbook C(archvane.pane.report) runs this module on every Mac of the
    group C(macs) and ends with a table at Ansible's default verbosity, one row per Mac (its
    name, C(running), C(next), a pending restart, C(usable), C(missing_tools) and the error);
    with C(-e report_file=PATH) it keeps the same rows as JSON in that file on the controller.
seealso:
  - module: archvane.pane.kernel_architecture
'''

EXAMPLES = r'''
- name: What every Mac runs, starts next and can start
  archvane.pane.kernel_architecture_info:
    machine: /srv/macs/lab-01
    user: admin
    password: "{{ vault_mac_admin_password }}"
  register: kernel

- name: The Macs that still wait for a restart
  ansible.builtin.debug:
    msg: "{{ inventory_hostname }} runs {{ kernel.running }} and starts {{ kernel.next }} next"
  when: kernel.restart_pending
'''

RETURN = r'''
running:
  description: The kernel running now, C(i386) or C(x86_64), or null when the pane cannot tell.
  returned: always
  type: str
  sample: i386
next:
  description:
    - The kernel the machine starts next, read back from the machine, or null when it is not
      known (the pane never read it, a required tool being missing, or the reading failed).
  returned: always
  type: str
  sample: x86_64
restart_pending:
  description: Whether the machine starts another kernel next than the one it runs.
  returned: always
  type: bool
  sample: true
running_once:
  description:
    - Whether the kernel running now was chosen for this start only (C(archvane restart
      --once), or the start-up keys held), so that the next start follows the setting again.
    - Where nothing stored names a kernel, the pane takes the running one for the next start,
      so C(next) then shows it while the Mac's firmware starts its default.
  returned: always
  type: bool
  sample: false
unlocked:
  description: Whether the pane was unlocked, and so the options' availability is known.
  returned: always
  type: bool
  sample: true
usable:
  description:
    - Whether the pane can do anything on this Mac; false when a tool it cannot do without
      (C(/usr/bin/lipo) or C(/usr/sbin/nvram)) is missing, which C(missing_tools) names.
  returned: always
  type: bool
  sample: true
missing_tools:
  description:
    - The tools the Mac lacks among C(/usr/bin/lipo), C(/usr/sbin/nvram) and
      C(/usr/sbin/systemsetup), in that order; empty when none is missing.
  returned: always
  type: list
  elements: str
  sample: ["/usr/bin/lipo"]
error:
  description:
    - archvane's message when the pane was limited (a tool missing, the unlock refused);
      null when it did all that was asked.
  returned: always
  type: str
  sample: null
options:
  description: The pane's two options, the 32-bit kernel first.
  returned: always
  type: list
  elements: dict
  contains:
    architecture:
      description: C(i386) or C(x86_64).
      type: str
    title:
      description: The option's text, in the pane's language.
      type: str
    available:
      description:
        - Whether this machine can start that kernel, as the unlocked pane allows it.
        - Null when the pane was not unlocked (it then offers neither option).
      type: bool
    selected:
      description:
        - Whether the pane shows this option for the next start; false for both when the
          next start is not known (C(next) is null).
      type: bool
  sample: [{"architecture": "i386", "title": "32-bit kernel (i386)", "available": true,
            "selected": true},
           {"architecture": "x86_64", "title": "64-bit kernel (x86_64)", "available": false,
            "selected": false}]
warning:
  description:
    - The warning the unlocked pane shows, which says why the 64-bit kernel is ruled out;
      null when it shows none or was not unlocked.
  returned: always
  type: str
  sample: Your Mac model has a 64-bit CPU, but it does not support booting the 64-bit kernel.
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.archvane.pane.plugins.module_utils.archvane import (
    MACHINE_OPTIONS, Archvane, state_of)


def main():
    options = dict(
        user=dict(type='str'),
        password=dict(type='str', no_log=True),
    )
    options.update(MACHINE_OPTIONS)
    module = AnsibleModule(argument_spec=options, supports_check_mode=True,
                           required_together=[['user', 'password']])
    archvane = Archvane(module)

    # A report is a row of the fleet's report whenever the pane loaded, however limited
    # it is (a tool missing, an unlock refused); the task fails only when archvane could
    # not run or the machine could not be opened, which leaves no pane to report.
    def pane_loaded(report):
        return report.get('options') is not None

    if module.params['user'] is None:
        report = archvane.run('status', accept=pane_loaded)
    else:
        report = archvane.run('check', '--user', module.params['user'],
                              password=module.params['password'], accept=pane_loaded)

    unlocked = bool((report.get('lock') or {}).get('authorized'))
    options = [dict(architecture=option.get('architecture'), title=option.get('title'),
                    available=option.get('enabled') if unlocked else None,
                    # Not a selection that no reading of the machine stands behind.
                    selected=option.get('state') == 1 and report.get('next') is not None)
               for option in (report.get('options') or [])]
    warning = report.get('warning') or {}
    shown = unlocked and warning.get('hidden') is False
    # The pane is usable when its lock is: it disables the lock for good when a tool it
    # cannot do without is missing.
    usable = bool((report.get('lock') or {}).get('enabled'))
    module.exit_json(changed=False, unlocked=unlocked, usable=usable, options=options,
                     warning=warning.get('text') if shown else None, error=report.get('error'),
                     running_once=bool(report.get('runningOnce')), **state_of(report))


if __name__ == '__main__':
    main()
