// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/machine_state.h"

#include <QVBoxLayout>

#include "pane/names.h"

namespace archvane::gui {

// Reads which kernel runs and which starts next, and shows both as two lines of text. A failed
// reading of the next start becomes an empty value, not an error, and the view words an empty
// value as not known. The view does not read the session itself: its owner passes a state to
// setState.
MachineState readMachineState(session::MachineSession& session) {
    base::Result<session::NextStart> next = session.nextStart();
    return {.running = session.runningKernel(),
            .next = next ? std::optional<std::string>(next->architecture) : std::nullopt};
}

MachineStateView::MachineStateView(const GuiTexts& texts, QWidget* parent)
    : QWidget(parent),
      m_texts(texts),
      m_running(new WrappingLabel(this)),
      m_next(new WrappingLabel(this)) {
    m_running->setObjectName("runningNow");
    m_next->setObjectName("nextStart");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 8, 12, 12);
    layout->setSpacing(2);
    layout->addWidget(m_running);
    layout->addWidget(m_next);
    // Room for the longest of what each line may say.
    QStringList runs, nexts;
    // Three possible names give three running lines and six next-start lines, with and without the
    // pending note.
    for (const QString& kernel : {QString::fromUtf8(pane::kRowArchitectures[0]),
                                  QString::fromUtf8(pane::kRowArchitectures[1]), texts.notKnown}) {
        runs << texts.runningNow.arg(kernel);
        nexts << texts.nextStart.arg(kernel) << texts.nextStartPending.arg(kernel);
    }
    m_running->setReservedTexts(runs);
    m_next->setReservedTexts(nexts);
    // The state is still empty here, so both lines begin as not known.
    setState(m_state);
}

void MachineStateView::setState(const MachineState& state) {
    m_state = state;
    const QString running =
        state.running ? QString::fromStdString(*state.running) : m_texts.notKnown;
    const QString next = state.next ? QString::fromStdString(*state.next) : m_texts.notKnown;
    m_running->setText(m_texts.runningNow.arg(running));
    // With i386 running and x86_64 next, the pending wording is used; if either is unknown, the
    // plain one is.
    m_next->setText(
        (state.restartPending() ? m_texts.nextStartPending : m_texts.nextStart).arg(next));
}

}  // namespace archvane::gui
