/*
 * Works out which kernel runs now and which starts next, and shows them as two lines.
 * readMachineState asks the session for the first and takes the second from the selected row of
 * the pane's matrix. MachineStateView puts the pair into sentences and changes only when setState
 * is called, so a new reading has to be handed to it.
 */
#include "host/gui/machine_state.h"

#include <QVBoxLayout>
#include <array>

#include "pane/names.h"

namespace archvane::gui {

namespace {

// The option group's rows, in order: the kernels they start.
constexpr std::array<const char*, 2> kArchitectures = {"i386", "x86_64"};

}  // namespace

MachineState readMachineState(session::MachineSession& session, const host::PaneHost& pane) {
    MachineState state{.running = session.runningKernel(), .next = std::nullopt};
    const host::ControlEntry* switcher = pane.controlForOutlet(pane::kSwitcherMatrix);
    const host::ControlEntry* lock = pane.controlForOutlet(pane::kAuthorizationView);
    // A disabled lock is the pane saying it never got to read the machine:
    // its selection says nothing then.
    if (!switcher || !switcher->matrix() || (lock && !lock->control->isEnabled())) return state;
    const int row = switcher->matrix()->selectedRow();
    // Row 0 gives i386 and row 1 x86_64. A row outside the table leaves `next` empty, which also
    // keeps restartPending() false.
    if (row >= 0 && row < static_cast<int>(kArchitectures.size()))
        state.next = kArchitectures[static_cast<std::size_t>(row)];
    return state;
}

// The view keeps a reference to `texts`, not a copy, so they must outlive it.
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
    for (const QString& kernel : {QString::fromUtf8(kArchitectures[0]),
                                  QString::fromUtf8(kArchitectures[1]), texts.notKnown}) {
        runs << texts.runningNow.arg(kernel);
        nexts << texts.nextStart.arg(kernel) << texts.nextStartPending.arg(kernel);
    }
    m_running->setReservedTexts(runs);
    m_next->setReservedTexts(nexts);
    // The state is still empty here, so both lines start with the text for an unknown kernel.
    setState(m_state);
}

void MachineStateView::setState(const MachineState& state) {
    m_state = state;
    const QString running =
        state.running ? QString::fromStdString(*state.running) : m_texts.notKnown;
    const QString next = state.next ? QString::fromStdString(*state.next) : m_texts.notKnown;
    m_running->setText(m_texts.runningNow.arg(running));
    // Running i386 with x86_64 next picks the pending text; if either is unknown, the plain one is
    // used.
    m_next->setText(
        (state.restartPending() ? m_texts.nextStartPending : m_texts.nextStart).arg(next));
}

}  // namespace archvane::gui
