#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: (c) 2026-2027, The Archvane developers <archvane@example.org>
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = r'''
---
module: kernel_architecture
short_description: Pick the kernel (i386 or x86_64) a simulated Mac starts next
description:
  - Brings a Mac on Mac OS X 10.6 to start the wanted kernel architecture next, through the
    Archvane preference pane. The C(archvane) program loads the pane, unlocks it as the
    administrator and picks the option, as a person at the Mac would.
  - Every decision is the pane's. When the pane already shows the wanted kernel for the next
    start, nothing runs as administrator and the task is not changed. When the machine cannot
    start the wanted kernel, or the administrator's name or password is wrong, or a write
    fails, the task fails with archvane's own message.
  - In check mode the switch is a dry run (C(archvane switch --dry-run)) that unlocks the
    pane as the switch would and changes nothing on the machine, its log included. What the
    task would do is told in keys that cannot be read as done; C(changed) (it would switch or
    restart), C(planned_commands) (what it would run as administrator) and C(would_restart);
    C(restarted) is false, since nothing restarted, and C(running) is the kernel running now.
  - The password reaches archvane only on its standard input (C(--password-stdin)), never in
    an argument, the environment or a file.
version_added: "1.0.0"
author:
  - The Archvane developers (@archvane)
extends_documentation_fragment:
  - archvane.pane.archvane
options:
  architecture:
    description:
      - The kernel the machine should start next, C(i386) (32-bit) or C(x86_64) (64-bit).
    type: str
    required: true
    choices: [i386, x86_64]
  user:
    description:
      - The administrator who unlocks the pane.
    type: str
    required: true
  password:
    description:
      - The administrator's password. It is never logged or shown; keep it in a vault.
      - It is read by archvane as one line, so it cannot hold a line break.
    type: str
    required: true
  restart:
    description:
      - Whether the machine must run the wanted kernel when the task ends, not only start it
        next.
      - After the switch, the machine is restarted exactly when the kernel it runs differs
        from C(architecture), whether this task switched it or an earlier one did (a machine
        running C(i386) with C(x86_64) already next is restarted); a machine that already
        runs the wanted kernel is not.
      - The task is C(changed) when it switched or restarted the machine.
      - In check mode nothing restarts; C(restarted) stays false, C(would_restart) says whether
        the task would restart the machine, and C(changed) whether it would switch or restart.
      - Not used with C(once).
    type: bool
    default: false
  once:
    description:
      - Whether to start C(architecture) for one start only, to try it without changing the
        setting; C(archvane restart --once), as if the Mac's start-up keys were held (C(6 4)
        for C(x86_64), C(3 2) for C(i386)).
      - The Mac is restarted into C(architecture) and nothing stored changes, so the start
        after follows the setting again; no switch runs, and C(next) stays as it was.
      - A kernel the pane rules out on this Mac (or its firmware would not start) fails the
        task with the pane's reason, and nothing restarts.
      - Like a reboot, the task restarts the Mac each time it runs and is then C(changed); in
        check mode it says what would start (C(archvane restart --once --dry-run)), restarts
        nothing and returns C(would_restart) true.
    type: bool
    default: false
attributes:
  check_mode:
    support: full
    description: A dry run of the switch (with C(once), of the restart); nothing on the machine changes.
  diff_mode:
    support: full
    description: Shows the kernel for the next start before and after.
notes:
  - Runs C(archvane switch), whose report tells the next kernel as the switch found it and as
    it left it, and C(archvane restart --yes) when asked to restart; in check mode only
    C(archvane switch --dry-run). With C(once), only
    C(archvane restart --once --yes), or in check mode C(archvane restart --once --dry-run).
  - The messages follow the locale of the managed host, as archvane's do. A failure's
    message names the Mac (its folder) and, where the pane refused the unlock, the
    administrator.
  - Use pipelining (C(pipelining = True) in the C([connection]) section of C(ansible.cfg), or
    C(ANSIBLE_PIPELINING=True)). Without it Ansible writes each module's arguments, the
    password among them, into a temporary file on the managed host before it runs the module;
    with it the arguments reach the module on its standard input alone.
seealso:
  - module: archvane.pane.kernel_architecture_info
'''

EXAMPLES = r'''
- name: Start the 64-bit kernel next on every Mac that can
  archvane.pane.kernel_architecture:
    architecture: x86_64
    machine: /srv/macs/lab-01
    user: admin
    password: "{{ vault_mac_admin_password }}"

- name: Try the 64-bit kernel for one start; the start after goes back to the setting
  archvane.pane.kernel_architecture:
    architecture: x86_64
    once: true
    user: admin
    password: "{{ vault_mac_admin_password }}"

- name: Switch to the 32-bit kernel and restart into it
  archvane.pane.kernel_architecture:
    architecture: i386
    user: admin
    password: "{{ vault_mac_admin_password }}"
    restart: true
'''

RETURN = r'''
running:
  description:
    - The kernel the machine runs when the task ends, C(i386) or C(x86_64); after a restart,
      the one it restarted into; with C(once) in check mode, the one it would restart into.
    - Null when the pane could not tell.
  returned: always
  type: str
  sample: i386
next:
  description:
    - The kernel the machine starts next, read back from the machine when the task ends; in
      check mode, the one the switch would leave.
    - Null when it cannot be read (the machine's nvram fails).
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
    - Whether the kernel the machine runs was chosen for this start only (C(once), or the
      start-up keys held), so that its next start follows the setting again; with C(once) in
      check mode, whether the start it would make is such a one.
  returned: always
  type: bool
  sample: false
restarted:
  description:
    - Whether the machine restarted during the task; always false in check mode, where
      C(would_restart) says whether it would.
  returned: always
  type: bool
  sample: false
would_restart:
  description:
    - In check mode, whether the task would restart the machine (C(restart) is true and the
      machine does not run C(architecture) now; always with C(once)).
  returned: check mode
  type: bool
  sample: true
missing_tools:
  description:
    - The tools the Mac lacks among C(/usr/bin/lipo), C(/usr/sbin/nvram) and
      C(/usr/sbin/systemsetup); empty when none is missing. A required one missing (lipo or
      nvram) fails the task, naming it; C(/usr/sbin/systemsetup) missing fails nothing.
  returned: always
  type: list
  elements: str
  sample: []
planned_commands:
  description:
    - In check mode, each command the switch would run as administrator, in order, as the
      tool's path followed by its arguments; empty when nothing would change.
  returned: check mode
  type: list
  elements: list
  sample: [["/usr/sbin/nvram", "boot-args=arch=x86_64"],
           ["/usr/sbin/systemsetup", "-setkernelbootarchitecture", "default"]]
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.archvane.pane.plugins.module_utils.archvane import (
    MACHINE_OPTIONS, Archvane, state_of)


def main():
    options = dict(
        architecture=dict(type='str', required=True, choices=['i386', 'x86_64']),
        user=dict(type='str', required=True),
        password=dict(type='str', required=True, no_log=True),
        restart=dict(type='bool', default=False),
        once=dict(type='bool', default=False),
    )
    options.update(MACHINE_OPTIONS)
    module = AnsibleModule(argument_spec=options, supports_check_mode=True)
    archvane = Archvane(module)
    wanted = module.params['architecture']
    unlock = ['switch', wanted, '--user', module.params['user']]

    if module.params['once']:
        # One start of the kernel, the setting left as it is: like a reboot, an action
        # that happens each time. The dry run says what would start.
        once = ['restart', '--once', wanted, '--user', module.params['user'],
                '--dry-run' if module.check_mode else '--yes']
        report = archvane.run(*once, password=module.params['password'])
        before = report.get('next')
        result = dict(changed=True,
                      restarted=not module.check_mode and bool(report.get('restarted')),
                      **state_of(report))
        if module.check_mode:
            result['would_restart'] = True
    elif module.check_mode:
        # Only the dry run: even a status would add a line to the machine's log.
        report = archvane.run(*(unlock + ['--dry-run']), password=module.params['password'])
        planned = report.get('plannedCommands') or []
        switches = len(planned) > 0
        before = report.get('nextBefore')
        # What the task would do: restart a Mac that would not run the wanted kernel.
        restarts = module.params['restart'] and report.get('running') != wanted
        # Nothing restarted: what the task would do is said as such.
        result = dict(changed=switches or restarts, restarted=False, would_restart=restarts,
                      planned_commands=planned, **state_of(report))
    else:
        # One run: the switch's report says what the machine started next as the
        # switch found it (nextBefore), and what it starts next now.
        report = archvane.run(*unlock, password=module.params['password'])
        before = report.get('nextBefore')
        switched = report.get('next') != before
        restarted = False
        # restart means: when the task ends the Mac runs the wanted kernel. So a Mac
        # that does not run it now is restarted, whether this task switched it or an
        # earlier one did; one that runs it already is not.
        if module.params['restart'] and report.get('running') != wanted:
            report = archvane.run('restart', '--yes', changed=switched)
            restarted = bool(report.get('restarted'))
            if report.get('running') != wanted:
                module.fail_json(msg='%s restarted but runs %s, not %s'
                                 % (archvane.where(), report.get('running'), wanted),
                                 changed=True, restarted=restarted, **state_of(report))
        result = dict(changed=switched or restarted, restarted=restarted, **state_of(report))
    result['running_once'] = bool(report.get('runningOnce'))

    if module._diff:
        result['diff'] = dict(before='next: %s\n' % before,
                              after='next: %s\n' % result['next'])
    module.exit_json(**result)


if __name__ == '__main__':
    main()
