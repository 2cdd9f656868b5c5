#include "host/gui/pane_window.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>
#include <algorithm>
#include <optional>

#include "host/run_loop.h"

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

}  // namespace

PaneWindow::PaneWindow(PaneWindowOptions options, QWidget* parent)
    : QWidget(parent), m_options(std::move(options)), m_alerts(this) {
    setObjectName("paneWindow");
    auto* layout = new QVBoxLayout(this);
    // The window is as large as its controls ask and never smaller, so
    // that every language fits without clipping.
    layout->setSizeConstraint(QLayout::SetMinimumSize);
    layout->setContentsMargins(0, 0, 0, 0);  // the pane's content keeps its own
    m_autoupdateTimer.setObjectName("autoupdate");
    connect(&m_autoupdateTimer, &QTimer::timeout, this, &PaneWindow::autoupdateTick);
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

bool PaneWindow::load(std::string* error) {
    clearContent();
    m_session.reset();
    m_session = openSession(error);
    if (!m_session) return false;
    buildContent();
    return true;
}

std::unique_ptr<host::MachineSession> PaneWindow::openSession(std::string* error) {
    macsim::ServicesOptions services;
    services.onRestart = [this] { restarted(); };
    return host::MachineSession::open(
        host::MachineSessionOptions{.machineFolder = m_options.machineFolder,
                                    .bundlePath = m_options.bundlePath,
                                    .alerts = m_alerts,
                                    .languages = m_options.languages,
                                    .echo = m_options.logEcho,
                                    .authority = m_options.authority,
                                    .services = std::move(services)},
        error);
}

void PaneWindow::clearContent() {
    m_autoupdateTimer.stop();
    m_autoupdateObservations.clear();
    m_widgets.clear();
    delete m_content.data();
}

void PaneWindow::buildContent() {
    host::PaneHost& pane = *host();
    // As in the system-preferences application: the window is named after
    // the pane that fills it.
    setWindowTitle(QString::fromStdString(pane.paneName()));

    auto* content = new QWidget(this);
    content->setObjectName("paneContent");
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(10);

    const Dispatch dispatcher = [this](const std::function<void()>& event) { dispatch(event); };
    const GuiTexts& texts = guiTexts(pane.language());

    auto makeWidget = [&](const host::ControlEntry& entry) -> QWidget* {
        QWidget* widget = nullptr;
        switch (entry.kind) {
            case host::ControlKind::Matrix:
                widget = new OptionGroupWidget(*entry.matrix(), dispatcher, content);
                break;
            case host::ControlKind::TextField: {
                auto* label =
                    new TextFieldLabel(*entry.textField(), textStyleFromHint(entry.style), content);
                label->setAlignment(horizontal(entry.align) | Qt::AlignVCenter);
                widget = label;
                break;
            }
            case host::ControlKind::Button:
                widget = new ButtonWidget(*entry.button(), dispatcher, content);
                break;
            case host::ControlKind::AuthorizationView: {
                platform::AuthorizationView& view = *entry.authorizationView();
                widget = new LockWidget(view, dispatcher, texts, content);
                m_autoupdateObservations.push_back(
                    std::make_unique<ModelObservation>(view, [this] { syncAutoupdate(); }));
                break;
            }
        }
        widget->setObjectName(QString::fromStdString(entry.identifier));
        m_widgets.emplace_back(entry.identifier, widget);
        return widget;
    };
    // Labels take the whole width and align their text, so that a long text
    // wraps instead of widening the window; other controls keep their size
    // and sit where the interface puts them.
    auto place = [](QBoxLayout& layout, QWidget* widget, host::Align align) {
        if (qobject_cast<QLabel*>(widget))
            layout.addWidget(widget, 1);
        else
            layout.addWidget(widget, 0, horizontal(align) | Qt::AlignVCenter);
    };

    const std::vector<host::ControlEntry>& entries = pane.controls();
    for (std::size_t first = 0; first < entries.size();) {
        std::size_t end = first + 1;
        if (!entries[first].row.empty())
            while (end < entries.size() && entries[end].row == entries[first].row) ++end;
        if (end - first == 1) {
            place(*column, makeWidget(entries[first]), entries[first].align);
        } else {
            // Short texts that share a line (the version, the copyright)
            // keep to one line each: wrapped, they would split the line's
            // width between them and stack up instead.
            // One line, left to right: the leading controls, then the
            // centred ones, then the trailing ones, each group in order.
            auto* line = new QHBoxLayout;
            line->setSpacing(12);
            for (host::Align group :
                 {host::Align::Leading, host::Align::Center, host::Align::Trailing}) {
                if (group != host::Align::Leading) line->addStretch(0);
                for (std::size_t i = first; i < end; ++i)
                    if (entries[i].align == group) {
                        QWidget* widget = makeWidget(entries[i]);
                        if (auto* label = qobject_cast<QLabel*>(widget)) label->setWordWrap(false);
                        place(*line, widget, group);
                    }
            }
            column->addLayout(line);
        }
        first = end;
    }
    column->addStretch(1);

    layout()->addWidget(content);
    m_content = content;
    syncAutoupdate();
    adjustSize();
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
        pane->dispatch(event);
    }
    afterEvent();
}

platform::AuthorizationResult PaneWindow::unlock(const std::string& name, std::string& password) {
    platform::AuthorizationResult result;
    result.description = "The pane has no lock.";
    const host::ControlEntry* entry =
        host() ? host()->firstOfKind(host::ControlKind::AuthorizationView) : nullptr;
    if (entry) {
        result.description = "The pane raised while it was being unlocked.";
        platform::AuthorizationView& view = *entry->authorizationView();
        dispatch([&] { result = view.userUnlock(name, password); });
        if (view.isAuthorized()) result.outcome = platform::AuthorizationOutcome::Succeeded;
    }
    std::fill(password.begin(), password.end(), '\0');
    password.clear();
    return result;
}

void PaneWindow::afterEvent() {
    if (m_eventDepth > 0) return;
    if (m_reloadPending) {
        QTimer::singleShot(0, this, &PaneWindow::reloadNow);
        return;
    }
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
    for (QMessageBox* sheet : findChildren<QMessageBox*>("alertSheet")) sheet->close();
    clearContent();
    m_session.reset();
    std::string error;
    m_session = openSession(&error);
    ++m_reloadCount;
    if (!m_session) {
        auto* failure = new QLabel(this);
        failure->setTextFormat(Qt::PlainText);
        failure->setWordWrap(true);
        failure->setText(QString::fromStdString("The pane could not be loaded again: " + error));
        layout()->addWidget(failure);
        m_content = failure;
        emit reloaded(false);
        return;
    }
    buildContent();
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
