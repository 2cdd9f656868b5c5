# -*- coding: utf-8 -*-
# Copyright: (c) 2026-2027, The Archvane developers <archvane@example.org>
# GNU General Public License v3.0+ (see LICENSE or https://www.gnu.org/licenses/gpl-3.0.txt)
# SPDX-License-Identifier: GPL-3.0-or-later

"""Runs the archvane program for the modules of archvane.pane.

The modules decide nothing about a machine: the pane does, reached through
archvane's command line. This file is the one place that builds that command
line and reads its --json report; the keys it reads (running, next,
nextBefore, restartPending, options[].architecture, error, plannedCommands)
are the ones archvane keeps stable for scripts.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import subprocess

from ansible.module_utils.common.text.converters import to_bytes, to_text

# The options that say which machine and which program, and how long each of
# the Mac's tools may take; every module has them. The machine is a plain
# string: what the task says is what archvane is given and what a message
# names (no ~ or $HOME expanded behind the user's back).
MACHINE_OPTIONS = dict(
    machine=dict(type='str'),
    archvane=dict(type='path'),
    timeout=dict(type='float', default=10),
)

# archvane's own bounds for --timeout, in seconds.
TIMEOUT_RANGE = (0.1, 3600)


def state_of(report):
    """The kernels a report shows: running now and next, as module results."""
    return dict(running=report.get('running'), next=report.get('next'),
                restart_pending=report.get('restartPending'),
                missing_tools=report.get('missingTools') or [])


class Archvane(object):
    """The archvane program as a module runs it on one machine."""

    def __init__(self, module):
        self._module = module
        program = module.params['archvane']
        if program is None:
            program = module.get_bin_path('archvane', required=True)
        self._program = program
        self._machine = module.params['machine']
        timeout = module.params['timeout']
        if not TIMEOUT_RANGE[0] <= timeout <= TIMEOUT_RANGE[1]:
            module.fail_json(msg='timeout takes a number of seconds from %g to %g, not %g'
                             % (TIMEOUT_RANGE[0], TIMEOUT_RANGE[1], timeout))
        self._timeout = timeout

    def where(self):
        """The Mac as a message names it: its folder, or archvane's default machine."""
        if self._machine is None:
            return "archvane's default machine"
        return self._machine

    def run(self, *words, **kwargs):
        """Runs one archvane command with --json and returns its report.

        With password= the command unlocks the pane: the password goes, as the
        one line that --password-stdin reads, to archvane's standard input and
        nowhere else (not the command line, not the environment, not a file).
        A refusal fails the task with archvane's own message, the Mac named in
        it, and the state the report still shows; changed= says whether the
        task had changed the machine before this command. accept= is given
        the report of a command that exited non-zero and says whether it is
        a result all the same (the info module's row for a limited pane).
        """
        password = kwargs.pop('password', None)
        changed = kwargs.pop('changed', False)
        accept = kwargs.pop('accept', None)
        line = [self._program, '--json', '--timeout', '%g' % self._timeout]
        if self._machine is not None:
            line += ['--machine', self._machine]
        line += list(words)
        if password is not None:
            if '\n' in password or '\r' in password:
                self._module.fail_json(
                    msg='The password holds a line break, and archvane reads it as one line.')
            line.append('--password-stdin')
        rc, out, err = self._start(line, password)
        report = self._parse(out)
        if rc != 0 and not (report and accept and accept(report)):
            message = report.get('error') if report else None
            if not message:
                message = err.strip() or 'archvane exited with status %d and said nothing' % rc
            # The Mac the refusal is about, unless archvane's words name it.
            if self._machine is None or self._machine not in message:
                message = '%s (Mac: %s)' % (message, self.where())
            known = state_of(report) if report else {}
            self._module.fail_json(msg=message, changed=changed, rc=rc, stderr=err,
                                   machine=self._machine, **known)
        if report is None:
            self._module.fail_json(msg='archvane printed no JSON report', changed=changed, rc=rc,
                                   stdout=out, stderr=err)
        return report

    def _start(self, line, password):
        # Not AnsibleModule.run_command: that writes standard input before it
        # reads anything and fails on a broken pipe, and archvane leaves its
        # standard input unread when it refuses before the unlock (a required
        # tool missing), with the reason in its report. communicate() writes
        # what the child takes and then reads its output to the end.
        try:
            child = subprocess.Popen(
                line, stdin=subprocess.DEVNULL if password is None else subprocess.PIPE,
                stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        except OSError as error:
            self._module.fail_json(msg='cannot start %s: %s' % (line[0], to_text(error)))
        data = None if password is None else to_bytes(password + '\n', errors='surrogate_or_strict')
        out, err = child.communicate(data)
        return (child.returncode, to_text(out, errors='surrogate_or_replace'),
                to_text(err, errors='surrogate_or_replace'))

    @staticmethod
    def _parse(out):
        try:
            report = json.loads(out)
        except ValueError:
            return None
        return report if isinstance(report, dict) else None
