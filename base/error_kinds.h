// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Every kind of failure that no errno names, for the whole house, in one
// list. A kind is the code of a base::Error; callers decide on it, never on
// the message. The compiler numbers the kinds from kFirstKind, above every
// errno value, so that no two ever meet; and a kind that several folders
// decide on (how a tool's run failed: the simulated Mac says it, the session
// and the front ends act on it) has one name, not one per folder.

#include <cerrno>

namespace archvane::base {

/// Where the kinds begin: above every errno value.
inline constexpr int kFirstKind = 1000;
static_assert(kFirstKind > EHWPOISON, "the kinds must stay above every errno value");

/// Grouped by the folder whose code gives them.
enum ErrorKind : int {
    // Anywhere: bytes that are not what they should be (a property list, a
    // strings table, a Mach-O header that does not hold together).
    kInvalidData = kFirstKind,

    // macsim/macho.h: why the Mach-O reader refused a file that it could read.
    kNotMachO,   // no Mach-O or fat magic: lipo "can't figure out the architecture type"
    kMalformed,  // a Mach-O or fat magic, but the header does not hold together

    // macsim/services.h: why a privileged run or a restart failed, where no
    // errno says it; the session hands these on to the front ends as they are.
    kNotAuthorized,     // no live grant of the administrator's right
    kInvalidLaunch,     // the launch asked for what the system does not offer (flags other than 0)
    kToolExited,        // the tool exited with a status other than 0
    kToolSignalled,     // a signal ended the tool
    kToolTimedOut,      // killed at the children's deadline
    kToolFlooded,       // killed for more output than is taken
    kValueTooLong,      // nvram: the firmware holds no value that long
    kStoreFull,         // nvram: the firmware holds no more variables
    kNothingRestarted,  // a dry run, or a script that is no restart
    kUnreadableOutput,  // a tool printed what is not its answer (nvram: no property-list
                        // dictionary)

    // macsim/machine.h: a log that is not written because a line would reach
    // a file outside the machine (a second name, another mount).
    kLogLeadsOut,

    // session/machine_session.h: why MachineSession::open failed.
    kNotAMachine,    // the folder is not a simulated Mac
    kPaneNotLoaded,  // the pane bundle cannot be loaded
    kNoMachine,      // the folder holds no machine.plist: macsim create makes one
    kNoFolder,       // the folder does not exist: macsim create makes one
    kUntrusted,      // someone other than the caller and root can change what its tools are
    // Why the next start is not known, beside the kinds of a tool's run.
    kNotRead,  // the firmware variables were never read (a tool is missing)

    // host/pane_host.h: what the pane raised during an event.
    kRaisedInconsistency,  // a failed assertion
    kRaisedLaunchFailure,  // a tool that could not be started
    kRaisedException,      // any other exception
};

}  // namespace archvane::base
