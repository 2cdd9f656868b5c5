// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/pane_window.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QShortcut>
#include <QVBoxLayout>
#include <algorithm>
#include <array>
#include <optional>
#include <span>

#include "gui/accessibility.h"
#include "gui/alert_dialog.h"
#include "gui/readable_style.h"
#include "gui/window_style.h"
#include "gui/wrapping_label.h"
#include "host/run_loop.h"
#include "pane/names.h"

namespace archvane::gui {

namespace {

// Counts the events under way, so that what must wait for the current event
// to end (a reload, a settle of the run loop) can tell.
class EventScope {
  public:
    explicit EventScope(int& depth) : m_depth(depth) { ++m_depth; }
    ~EventScope() { --m_depth; }
    EventScope(const EventScope&) = delete;
    EventScope& operator=(const EventScope&) = delete;

  private:
    int& m_depth;
};

Qt::Alignment horizontal(host::Align align) {
    switch (align) {
        case host::Align::Trailing:
            return Qt::AlignRight;
        case host::Align::Center:
            return Qt::AlignHCenter;
        case host::Align::Leading:
            break;
    }
    return Qt::AlignLeft;
}

// The width of the pane's text column, in columns of text (columnWidth):
// the window is at least this wide, wider only when a line that does not
// wrap (the lock's sentence, the footer) needs more.
constexpr int kTextColumns = 52;

// The text fields the layout puts around the option group: the one just
// above it titles it, the one just below it says why an option cannot be
// picked. Either is null when the layout has no such field.
struct OptionGroupLabels {
    const host::ControlEntry* title = nullptr;
    const host::ControlEntry* reason = nullptr;
};

// The labels of the first option group in `entries`.
OptionGroupLabels findOptionGroupLabels(const std::vector<host::ControlEntry>& entries) {
    OptionGroupLabels labels;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].kind != host::ControlKind::Matrix) continue;
        if (i > 0 && entries[i - 1].kind == host::ControlKind::TextField)
            labels.title = &entries[i - 1];
        if (i + 1 < entries.size() && entries[i + 1].kind == host::ControlKind::TextField)
            labels.reason = &entries[i + 1];
        break;
    }
    return labels;
}

// Every reason the pane may give for an option it cannot pick
// (pane/names.h), in the bundle's language.
QStringList reasonsOfOptions(const platform::Bundle& bundle) {
    QStringList reasons;
    for (const char* key : archvane::pane::kWarningKeys)
        reasons << QString::fromStdString(
            bundle.localizedStringForKey(key, "", archvane::pane::kStringsTable));
    return reasons;
}

OptionGroupWidget* makeOptionGroup(const host::ControlEntry& entry, const Dispatch& dispatch,
                                   const host::ControlEntry* reason, QWidget* parent) {
    return new OptionGroupWidget(*entry.matrix(), dispatch, reason ? reason->textField() : nullptr,
                                 parent);
}

TextFieldLabel* makeTextField(const host::ControlEntry& entry, QWidget* parent) {
    auto* label = new TextFieldLabel(*entry.textField(), textStyleFromHint(entry.style), parent);
    label->setAlignment(horizontal(entry.align) | Qt::AlignVCenter);
    return label;
}

// The label under the options keeps room for the tallest of the reasons the
// pane may put there, hidden or shown, so that showing one moves nothing.
void keepRoomForReasons(TextFieldLabel& label, const QStringList& reasons) {
    label.setReservedTexts(reasons);
    QSizePolicy policy = label.sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label.setSizePolicy(policy);
}

ButtonWidget* makeButton(const host::ControlEntry& entry, const Dispatch& dispatch,
                         QWidget* parent) {
    return new ButtonWidget(*entry.button(), dispatch, parent);
}

using MakeWidget = std::function<QWidget*(const host::ControlEntry&)>;

// Labels take the whole width and align their text, so that a long text
// wraps instead of widening the window; other controls keep their size and
// sit where the interface puts them.
void place(QBoxLayout& layout, QWidget* widget, host::Align align) {
    if (qobject_cast<QLabel*>(widget))
        layout.addWidget(widget, 1);
    else
        layout.addWidget(widget, 0, horizontal(align) | Qt::AlignVCenter);
}

// Places one line of the interface in the column: a control alone, or the
// controls that share a row. Their widgets are made in the order they are
// placed, which is the order Tab follows.
void placeLine(QBoxLayout& column, std::span<const host::ControlEntry> controls,
               const MakeWidget& make) {
    if (controls.size() == 1) {
        place(column, make(controls.front()), controls.front().align);
        return;
    }
    // One line, left to right: the leading controls, then the centred ones,
    // then the trailing ones, each group in order.
    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    for (host::Align group : {host::Align::Leading, host::Align::Center, host::Align::Trailing}) {
        if (group != host::Align::Leading) line->addStretch(0);
        for (const host::ControlEntry& entry : controls)
            if (entry.align == group) {
                QWidget* widget = make(entry);
                // Short texts that share a line (the version, the copyright)
                // keep to one line each: wrapped, they would split the line's
                // width between them and stack up instead.
                if (auto* label = qobject_cast<QLabel*>(widget)) label->setWordWrap(false);
                place(*line, widget, group);
            }
    }
    column.addLayout(line);
}

// Places the pane's controls in the column, line by line: consecutive
// controls with the same non-empty row share a line.
void placeControls(QBoxLayout& column, const std::vector<host::ControlEntry>& entries,
                   const MakeWidget& make) {
    const std::span<const host::ControlEntry> all(entries);
    for (std::size_t first = 0; first < all.size();) {
        std::size_t end = first + 1;
        if (!all[first].row.empty())
            while (end < all.size() && all[end].row == all[first].row) ++end;
        placeLine(column, all.subspan(first, end - first), make);
        first = end;
    }
}

// A label's text as a name: without the colon that ends a label.
QString asName(QString text) {
    text = text.trimmed();
    while (text.endsWith(u':') || text.endsWith(u'\uFF1A')) text.chop(1);
    return text.trimmed();
}

// For a screen reader: the option group is named by its title, which is its
// buddy; without a title that has words, by `fallback`.
void nameOptionGroup(OptionGroupWidget& options, QLabel* title, const QString& fallback) {
    if (title) title->setBuddy(&options);
    options.setAccessibleName(title && !asName(title->text()).isEmpty() ? asName(title->text())
                                                                        : fallback);
}

// Tab goes through the controls in the order they are laid out: each option
// of a group, each button, the lock; labels take no focus.
void chainTabOrder(const std::vector<std::pair<std::string, QWidget*>>& widgets) {
    std::vector<QWidget*> order;
    for (const auto& [identifier, widget] : widgets) {
        if (auto* group = qobject_cast<OptionGroupWidget*>(widget)) {
            for (int row = 0; row < platform::Matrix::kRows; ++row)
                order.push_back(group->optionButton(row));
        } else if (auto* button = qobject_cast<ButtonWidget*>(widget)) {
            order.push_back(button);
        } else if (auto* lock = qobject_cast<LockWidget*>(widget)) {
            order.push_back(lock->lockButton());
        }
    }
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

// The first widget of type T in layout order, or null.
template <typename T>
T* firstWidget(const std::vector<std::pair<std::string, QWidget*>>& widgets) {
    for (const auto& [identifier, widget] : widgets)
        if (auto* found = qobject_cast<T*>(widget)) return found;
    return nullptr;
}

bool isEnter(const QKeyEvent& event) {
    return (event.key() == Qt::Key_Return || event.key() == Qt::Key_Enter) &&
           (event.modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
}

}  // namespace

PaneWindow::PaneWindow(PaneWindowOptions options, QWidget* parent)
    : QWidget(parent),
      m_options(std::move(options)),
      m_alerts(this),
      m_announcer(new Announcer(this)) {
    setObjectName("paneWindow");
    installAccessibleFactories();
    installReadableStyle();
    setWindowIcon(paneIcon());
    auto* layout = new QVBoxLayout(this);
    // The window's size is set once per load, for the longest texts of its
    // language (fitToContent); the layout only places the controls in it.
    layout->setSizeConstraint(QLayout::SetNoConstraint);
    layout->setContentsMargins(0, 0, 0, 0);  // the pane's content keeps its own
    layout->setSpacing(0);                   // and so does the state below it
    m_autoupdateTimer.setObjectName("autoupdate");
    connect(&m_autoupdateTimer, &QTimer::timeout, this, &PaneWindow::autoupdateTick);

    // Ctrl+W closes the window and Ctrl+Q ends the program, on every
    // desktop (the platforms' own bindings for Close and Quit differ).
    auto* closeKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_W), this);
    closeKey->setObjectName("closeShortcut");
    connect(closeKey, &QShortcut::activated, this, &QWidget::close);
    auto* quitKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    quitKey->setObjectName("quitShortcut");
    connect(quitKey, &QShortcut::activated, this, [this] {
        close();
        QApplication::closeAllWindows();
    });
}

PaneWindow::~PaneWindow() {
    // The widgets observe the pane's controls: they go before the pane.
    clearContent();
    m_session.reset();
}

host::PaneHost* PaneWindow::host() const {
    return m_session ? &m_session->pane() : nullptr;
}

std::string PaneWindow::language() const {
    return host() ? host()->language() : std::string("en");
}

base::Result<void> PaneWindow::load() {
    clearContent();
    m_session.reset();
    // The sheet of a load that finds a tool missing is shown while the
    // session opens: its button has the platform's title in the person's
    // language before that.
    m_alerts.setDefaultButtonTitle(
        QString::fromStdString(hostWords(m_options.languages).text("OK")));
    base::Result<std::unique_ptr<session::MachineSession>> opened = openSession();
    if (!opened)
        return base::Error{opened.error().code,
                           session::describeOpenFailure(opened.error(), m_options.machineFolder,
                                                        hostWords(m_options.languages))};
    m_session = std::move(*opened);
    buildContent();
    return {};
}

base::Result<std::unique_ptr<session::MachineSession>> PaneWindow::openSession() {
    const host::HostWords words = hostWords(m_options.languages);
    return session::MachineSession::open(
        session::SessionOptions{.machineFolder = m_options.machineFolder,
                                .bundlePath = m_options.bundlePath,
                                .alerts = m_alerts,
                                .languages = m_options.languages,
                                .echo = m_options.logEcho,
                                .onRestart = [this] { restarted(); },
                                .grantTimeout = m_options.grantTimeout,
                                .clock = m_options.clock,
                                .showToolOutput = m_options.showToolOutput,
                                .words = &words});
}

void PaneWindow::clearContent() {
    m_autoupdateTimer.stop();
    m_autoupdateObservations.clear();
    m_stateObservations.clear();
    m_widgets.clear();
    m_optionGroup = nullptr;
    m_lock = nullptr;
    delete m_content.data();
    delete m_separator.data();
    delete m_machineState.data();
}

void PaneWindow::buildContent() {
    host::PaneHost& pane = *host();
    // As in the system-preferences application: the window is named after
    // the pane that fills it.
    setWindowTitle(QString::fromStdString(pane.paneName()));
    // Before any control is made: their sizes follow the language's font.
    setFont(fontFor(pane.language(), QApplication::font()));
    const GuiTexts& texts = guiTexts(pane.language());
    m_alerts.setDefaultButtonTitle(texts.okButton);
    m_alerts.setAccessKeys(texts);

    auto* content = new QWidget(this);
    content->setObjectName("paneContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    const std::vector<host::ControlEntry>& entries = pane.controls();
    const OptionGroupLabels labels = findOptionGroupLabels(entries);
    placeControls(*column, entries, [&](const host::ControlEntry& entry) {
        return makeWidget(entry, labels.reason, texts, content);
    });
    column->addStretch(1);

    m_optionGroup = firstWidget<OptionGroupWidget>(m_widgets);
    m_lock = firstWidget<LockWidget>(m_widgets);
    if (m_optionGroup) {
        auto* title =
            labels.title ? qobject_cast<QLabel*>(widgetFor(labels.title->identifier)) : nullptr;
        nameOptionGroup(*m_optionGroup, title, texts.optionsName);
    }
    chainTabOrder(m_widgets);
    // The access keys of the pane's own controls, in the host's words.
    if (m_optionGroup) m_optionGroup->setAccessKeys(texts.optionKeys[0], texts.optionKeys[1]);
    if (auto* restart = qobject_cast<ButtonWidget*>(widgetForOutlet(pane::kRebootButton)))
        restart->setAccessKey(texts.restartKey);

    layout()->addWidget(content);
    m_content = content;

    // The host's own part, outside the pane's view: the state at a glance.
    auto* separator = new QFrame(this);
    separator->setObjectName("stateSeparator");
    separator->setFrameShape(QFrame::HLine);
    separator->setFrameShadow(QFrame::Sunken);
    layout()->addWidget(separator);
    m_separator = separator;
    auto* state = new MachineStateView(texts, this);
    state->setObjectName("machineState");
    layout()->addWidget(state);
    m_machineState = state;
    // A pick, and the pane putting the selection back, change the option
    // group; an unlock may enable what a locked pane did not show.
    for (const host::ControlEntry& entry : pane.controls())
        if (entry.kind == host::ControlKind::Matrix ||
            entry.kind == host::ControlKind::AuthorizationView)
            m_stateObservations.push_back(std::make_unique<ModelObservation>(
                *entry.control, [this] { refreshMachineState(); }));
    refreshMachineState(false);

    syncAutoupdate();
    fitToContent();
    focusFirstControl();
}

QWidget* PaneWindow::makeWidget(const host::ControlEntry& entry,
                                const host::ControlEntry* reasonOfOptions, const GuiTexts& texts,
                                QWidget* parent) {
    const Dispatch dispatcher = [this](const std::function<void()>& event) { dispatch(event); };
    QWidget* widget = nullptr;
    switch (entry.kind) {
        case host::ControlKind::Matrix:
            widget = makeOptionGroup(
                entry, [this](const std::function<void()>& event) { dispatchPick(event); },
                reasonOfOptions, parent);
            break;
        case host::ControlKind::TextField: {
            TextFieldLabel* label = makeTextField(entry, parent);
            if (&entry == reasonOfOptions)
                keepRoomForReasons(*label, reasonsOfOptions(host()->bundle()));
            widget = label;
            break;
        }
        case host::ControlKind::Button:
            widget = makeButton(entry, dispatcher, parent);
            break;
        case host::ControlKind::AuthorizationView:
            widget = makeLock(*entry.authorizationView(), dispatcher, texts, parent);
            break;
    }
    widget->setObjectName(QString::fromStdString(entry.identifier));
    m_widgets.emplace_back(entry.identifier, widget);
    return widget;
}

LockWidget* PaneWindow::makeLock(platform::AuthorizationView& view, const Dispatch& dispatcher,
                                 const GuiTexts& texts, QWidget* parent) {
    auto* lock = new LockWidget(view, dispatcher, texts, parent);
    // While the lock updates itself, the window asks it on a timer.
    m_autoupdateObservations.push_back(
        std::make_unique<ModelObservation>(view, [this] { syncAutoupdate(); }));
    if (m_options.defaultAdministrator)
        lock->setDialogNote(texts.defaultAdministrator.arg(
            QString::fromStdString(m_options.defaultAdministrator->name),
            QString::fromStdString(m_options.defaultAdministrator->settingsFile.string())));
    // Once a person has opened the lock, the options are next.
    connect(lock, &LockWidget::unlockedByPerson, this, [this] { focusFirstControl(); });
    // Opened or closed, by a person or by the lapse of the authorization:
    // said in words, which a screen reader does not hear in the button's
    // new name.
    connect(lock, &LockWidget::lockChanged, this, [this, &texts](bool open) {
        m_announcer->announce(open ? texts.unlockedName : texts.lockedName);
    });
    return lock;
}

void PaneWindow::fitToContent() {
    QWidget* content = m_content.data();
    if (!content || !content->layout()) return;
    // Wide enough for the text column and for whatever cannot wrap (the
    // lock's longer sentence, the footer's line, the longest word); as tall
    // as the controls need at that width, each wrapped text at the height
    // of the tallest text it can hold. Both are fixed: nothing the pane
    // shows later moves the window.
    content->layout()->activate();
    const QMargins margins = content->layout()->contentsMargins();
    const int textColumn = columnWidth(QFontMetrics(font())) * kTextColumns;
    const int width =
        std::max(textColumn + margins.left() + margins.right(), content->minimumSizeHint().width());
    int height = content->heightForWidth(width);
    if (height < 0) height = content->sizeHint().height();
    for (QWidget* below : {m_separator.data(), static_cast<QWidget*>(m_machineState.data())}) {
        if (!below) continue;
        const int belowHeight = below->hasHeightForWidth() ? below->heightForWidth(width) : -1;
        height += belowHeight >= 0 ? belowHeight : below->sizeHint().height();
    }
    setFixedSize(width, height);
}

void PaneWindow::refreshMachineState(bool announce) {
    // Not in the middle of an event: a privileged tool may have run, and the
    // state then runs nvram to read back what it wrote, which the pane's own
    // action must not see done behind its back. afterEvent comes back.
    if (m_eventDepth > 0) return;
    if (!m_machineState || !m_session) return;
    const MachineState before = m_machineState->state();
    m_machineState->setState(readMachineState(*m_session));
    // A pick's consequence, and a switch put back: said where the focus is
    // not (it stays on the option).
    if (announce && m_machineState->state().next != before.next)
        m_announcer->announce(m_machineState->nextLabel()->text());
}

void PaneWindow::focusFirstControl() {
    // On the options when they can be used, else on the lock that opens
    // them; never on the restart button, where a stray Space would ask to
    // restart.
    QWidget* target = m_optionGroup ? m_optionGroup->focusTarget() : nullptr;
    if (!target && m_lock && m_lock->lockButton()->isEnabled() && !m_lock->isHidden())
        target = m_lock->lockButton();
    if (target) {
        target->setFocus(Qt::OtherFocusReason);
    } else if (QWidget* focused = focusWidget()) {
        focused->clearFocus();
    }
}

void PaneWindow::keyPressEvent(QKeyEvent* event) {
    // Enter presses the focused button, as Space does: in a window (unlike
    // a dialog) Qt's buttons leave Enter alone.
    if (isEnter(*event)) {
        if (auto* button = qobject_cast<QAbstractButton*>(focusWidget());
            button && button->isEnabled() && isAncestorOf(button)) {
            button->click();
            return;
        }
    }
    QWidget::keyPressEvent(event);
}

QWidget* PaneWindow::widgetFor(std::string_view identifier) const {
    for (const auto& [id, widget] : m_widgets)
        if (id == identifier) return widget;
    return nullptr;
}

QWidget* PaneWindow::widgetForOutlet(std::string_view outlet) const {
    const host::PaneHost* pane = host();
    const host::ControlEntry* entry = pane ? pane->controlForOutlet(outlet) : nullptr;
    return entry ? widgetFor(entry->identifier) : nullptr;
}

QWidget* PaneWindow::widgetOfKind(host::ControlKind kind) const {
    const host::PaneHost* pane = host();
    const host::ControlEntry* entry = pane ? pane->firstOfKind(kind) : nullptr;
    return entry ? widgetFor(entry->identifier) : nullptr;
}

void PaneWindow::dispatch(const std::function<void()>& event) {
    host::PaneHost* pane = host();
    if (!pane) return;
    {
        EventScope scope(m_eventDepth);
        // What the pane raised is in its log; the window goes on as the
        // event left the controls.
        (void)pane->dispatch(event);
    }
    afterEvent();
}

platform::AuthorizationResult PaneWindow::unlock(const std::string& name, std::string& password) {
    const host::ControlEntry* entry =
        host() ? host()->firstOfKind(host::ControlKind::AuthorizationView) : nullptr;
    const platform::AuthorizationResult result = unlockAsAdministrator(
        entry ? entry->authorizationView() : nullptr,
        [this](const std::function<void()>& event) { dispatch(event); }, name, password);
    // As after the dialog: the options are next.
    if (result.outcome == platform::AuthorizationOutcome::Succeeded) focusFirstControl();
    return result;
}

void PaneWindow::dispatchPick(const std::function<void()>& event) {
    session::MachineSession* opened = m_session.get();
    const host::ControlEntry* entry =
        opened ? host()->controlForOutlet(pane::kSwitcherMatrix) : nullptr;
    platform::Matrix* matrix = entry ? entry->matrix() : nullptr;
    if (!matrix) {
        dispatch(event);
        return;
    }
    const int rowBefore = matrix->selectedRow();
    const std::size_t runsBefore = opened->privilegedRuns().size();
    const std::optional<std::string> bootArgsBefore = opened->bootArgs();
    dispatch(event);
    // Undone: something ran as administrator, and the pane went back to the
    // row it showed before (the run loop settled within the event).
    if (m_session.get() != opened || opened->privilegedRuns().size() == runsBefore ||
        matrix->selectedRow() != rowBefore)
        return;
    const host::HostWords words = hostWords({language()});
    const std::string wanted = rowBefore == 1 ? "i386" : "x86_64";
    m_alerts.beginAlertSheet(
        words.text("The switch did not take."), nullptr,
        session::describeUndoneSwitch(*opened, wanted, bootArgsBefore, runsBefore, words));
}

void PaneWindow::afterEvent() {
    if (m_eventDepth > 0) return;
    if (m_reloadPending) {
        QTimer::singleShot(0, this, &PaneWindow::reloadNow);
        return;
    }
    refreshMachineState();
    // The host settles the run loop after each event; calls it left queued
    // (it stops after a bounded number) run on the next pass of Qt's loop,
    // so the window stays responsive to a call that keeps queuing itself.
    host::PaneHost* pane = host();
    if (pane && !m_settlePending &&
        pane->runLoop().pendingCount(platform::kDefaultRunLoopMode) > 0) {
        m_settlePending = true;
        QTimer::singleShot(0, this, [this] {
            m_settlePending = false;
            dispatch([] {});
        });
    }
}

void PaneWindow::restarted() {
    // Called from inside the restart button's event: the pane that is
    // running it must not go away under it. The reload waits for the event
    // to end.
    m_reloadPending = true;
    QTimer::singleShot(0, this, &PaneWindow::reloadNow);
}

void PaneWindow::reloadNow() {
    if (!m_reloadPending || m_eventDepth > 0) return;  // afterEvent comes back
    m_reloadPending = false;
    // A sheet of the pane that went away has nothing left to say.
    for (AlertDialog* sheet : findChildren<AlertDialog*>("alertSheet")) sheet->close();
    clearContent();
    m_session.reset();
    base::Result<std::unique_ptr<session::MachineSession>> opened = openSession();
    ++m_reloadCount;
    if (!opened) {
        const host::HostWords words = hostWords(m_options.languages);
        auto* failure = new WrappingLabel(
            QString::fromStdString(words.format(
                "The pane could not be loaded again: %1",
                {session::describeOpenFailure(opened.error(), m_options.machineFolder, words)})),
            this);
        failure->setContentsMargins(12, 12, 12, 12);
        layout()->addWidget(failure);
        m_content = failure;
        emit reloaded(false);
        return;
    }
    m_session = std::move(*opened);
    buildContent();
    // The new start, as a person who cannot see the window learns it.
    if (m_machineState) {
        m_announcer->announce(m_machineState->runningLabel()->text());
        m_announcer->announce(m_machineState->nextLabel()->text());
    }
    emit reloaded(true);
}

void PaneWindow::syncAutoupdate() {
    bool wanted = false;
    if (const host::PaneHost* pane = host())
        for (const host::ControlEntry& entry : pane->controls())
            if (entry.kind == host::ControlKind::AuthorizationView &&
                entry.authorizationView()->autoupdate())
                wanted = true;
    if (wanted && !m_autoupdateTimer.isActive())
        m_autoupdateTimer.start(m_options.autoupdateInterval);
    else if (!wanted)
        m_autoupdateTimer.stop();
}

void PaneWindow::autoupdateTick() {
    host::PaneHost* pane = host();
    if (!pane || m_eventDepth > 0) return;  // the next tick checks again
    {
        EventScope scope(m_eventDepth);
        pane->updateStatus();
    }
    afterEvent();
}

}  // namespace archvane::gui
