# -*- coding: utf-8 -*-
# Copyright: 2026 The Archvane developers. All rights reserved.

"""Runs the archvane program for the modules of archvane.pane.

The modules decide nothing about a machine: the pane does, reached through
archvane's command line. This file is the one place that builds that command
line and reads its --json report; the keys it reads (running, next,
restartPending, options[].architecture, error, plannedCommands) are the ones
archvane keeps stable for scripts.
"""

from __future__ import absolute_import, division, print_function

__metaclass__ = type

import json
import subprocess

from ansible.module_utils.common.text.converters import to_bytes, to_text

# The options that say which machine and which program; every module has them.
MACHINE_OPTIONS = dict(
    machine=dict(type='path'),
    archvane=dict(type='path'),
)


def state_of(report):
    """The kernels a report shows: running now and next, as module results."""
    return dict(running=report.get('running'), next=report.get('next'),
                restart_pending=report.get('restartPending'))


class Archvane(object):
    """The archvane program as a module runs it on one machine."""

    def __init__(self, module):
        self._module = module
        program = module.params['archvane']
        if program is None:
            program = module.get_bin_path('archvane', required=True)
        self._program = program
        self._machine = module.params['machine']

    def run(self, *words, **kwargs):
        """Runs one archvane command with --json and returns its report.

        With password= the command unlocks the pane: the password goes, as the
        one line that --password-stdin reads, to archvane's standard input and
        nowhere else (not the command line, not the environment, not a file).
        A refusal fails the task with archvane's own message and the state the
        report still shows; changed= says whether the task had changed the
        machine before this command.
        """
        password = kwargs.pop('password', None)
        changed = kwargs.pop('changed', False)
        line = [self._program, '--json']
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
        if rc != 0:
            message = report.get('error') if report else None
            if not message:
                message = err.strip() or 'archvane exited with status %d and said nothing' % rc
            known = state_of(report) if report else {}
            self._module.fail_json(msg=message, changed=changed, rc=rc, stderr=err, **known)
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
