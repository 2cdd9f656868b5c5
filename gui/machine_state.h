// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// The state at a glance, below the pane in the host's window: the kernel the
// Mac runs now and the one it starts next, as the command line's report ends
// ("Running now", "Next start"), so that a Mac with a restart pending does
// not look like a fresh one. Read through the session, as the command line
// reads them: the next start as the machine's own tool gives it back.

#include <QWidget>
#include <optional>
#include <string>

#include "gui/gui_texts.h"
#include "gui/wrapping_label.h"
#include "host/pane_host.h"
#include "session/machine_session.h"

namespace archvane::gui {

struct MachineState {
    /// The kernel running now, as the pane reads it (hw.machine).
    std::optional<std::string> running;
    /// What the machine starts next, read back through its own tool (not
    /// the option the pane shows). None when it is not known: the pane
    /// never read it (a required tool is missing), or the reading failed.
    std::optional<std::string> next;

    bool restartPending() const { return running && next && *running != *next; }
    bool operator==(const MachineState&) const = default;
};

/// The state of the Mac of `session`. May run the machine's nvram to read
/// back a write: not from inside an event of the pane.
MachineState readMachineState(session::MachineSession& session);

/// Two lines of text: "Now running: i386", "At the next start: x86_64 (a
/// restart is pending)". Each keeps room for its longest text, so that a
/// pick or a restart moves nothing.
class MachineStateView : public QWidget {
    Q_OBJECT
  public:
    MachineStateView(const GuiTexts& texts, QWidget* parent = nullptr);

    void setState(const MachineState& state);
    const MachineState& state() const { return m_state; }

    WrappingLabel* runningLabel() const { return m_running; }
    WrappingLabel* nextLabel() const { return m_next; }

  private:
    const GuiTexts& m_texts;
    WrappingLabel* m_running;
    WrappingLabel* m_next;
    MachineState m_state;
};

}  // namespace archvane::gui
