#include "gui_support.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>
#include <vector>

#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/tools/profiles.h"

namespace archvane::gui::test {

bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        QTest::qWait(5);
    }
    return true;
}

std::string whatIsCut(QWidget& top) {
    std::string cut;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (!widget->isVisibleTo(&top) || widget->isWindow()) continue;
        const QRect area(widget->mapTo(&top, QPoint(0, 0)), widget->size());
        const std::string name =
            widget->objectName().toStdString() + " (" + widget->metaObject()->className() + ")";
        if (!top.rect().contains(area)) cut += name + " is outside the window; ";
        if (auto* label = qobject_cast<QLabel*>(widget);
            label && label->wordWrap() && label->height() < label->heightForWidth(label->width()))
            cut += name + " is shorter than its text; ";
    }
    return cut;
}

namespace {

std::string describe(const QWidget& widget) {
    const QString name =
        widget.objectName().isEmpty() ? QStringLiteral("(unnamed)") : widget.objectName();
    return name.toStdString() + " (" + widget.metaObject()->className() + ")";
}

std::string describe(const QSize& size) {
    return std::to_string(size.width()) + "x" + std::to_string(size.height());
}

}  // namespace

std::string fitProblems(QWidget& top) {
    std::string problems;
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        // Dialogs over the window are windows of their own, and so are
        // their widgets.
        if (widget->window() != &top || !widget->isVisibleTo(&top)) continue;
        const QRect area(widget->mapTo(&top, QPoint(0, 0)), widget->size());
        if (!top.rect().contains(area)) problems += describe(*widget) + " is outside the window; ";
        if (widget->hasHeightForWidth()) {
            const int needed = widget->heightForWidth(widget->width());
            if (needed > widget->height())
                problems += describe(*widget) + " is " + std::to_string(widget->height()) +
                            " high and needs " + std::to_string(needed) + "; ";
            if (widget->minimumSizeHint().width() > widget->width())
                problems += describe(*widget) + " is narrower than its longest word; ";
        } else if (const QSize hint = widget->sizeHint(); hint.isValid()) {
            if (hint.width() > widget->width() || hint.height() > widget->height())
                problems += describe(*widget) + " is " + describe(widget->size()) +
                            " and asks for " + describe(hint) + "; ";
        }
        for (const auto& [other, otherArea] : placed)
            if (!other->isAncestorOf(widget) && !widget->isAncestorOf(other) &&
                area.intersects(otherArea))
                problems += describe(*widget) + " overlaps " + describe(*other) + "; ";
        placed.emplace_back(widget, area);
    }
    return problems;
}

TestMachine::TestMachine(const std::string& profile) {
    if (!m_temporary.isValid()) {
        m_error = "no temporary folder";
        return;
    }
    m_folder = std::filesystem::path(m_temporary.path().toStdString()) / "machine";
    macsim::CreateOptions options;
    options.folder = m_folder;
    options.profile = profile;
    options.toolBinary = ARCHVANE_TEST_TOOL;
    options.adminName = "admin";
    options.adminPassword = "admin";
    if (base::Result<void> made = macsim::createMachine(options); !made)
        m_error = made.error().message;
}

std::optional<std::string> TestMachine::bootArgs() const {
    base::Result<macsim::Machine> machine = macsim::Machine::open(m_folder);
    if (!machine) return std::nullopt;
    base::Result<macsim::BootInputs> inputs = macsim::readBootInputs(*machine);
    return inputs ? inputs->bootArgs : std::nullopt;
}

std::string TestMachine::runningKernel() const {
    base::Result<macsim::Machine> machine = macsim::Machine::open(m_folder);
    if (!machine) return {};
    base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
    if (!configuration) return {};
    const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
    if (!sysctl || !sysctl->dictionary()) return {};
    const std::string* kernel = platform::findString(*sysctl->dictionary(), "hw.machine");
    return kernel ? *kernel : std::string();
}

ModalAnswerer::ModalAnswerer(Answer answer)
    : m_answer(std::move(answer)), m_started(std::chrono::steady_clock::now()) {
    connect(&m_timer, &QTimer::timeout, this, &ModalAnswerer::poll);
    m_timer.start(10);
}

void ModalAnswerer::poll() {
    // An answer that waits for the window (processing events) must not be
    // asked again from inside itself.
    if (m_busy) return;
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) return;
    m_busy = true;
    const bool answered = m_answer(*modal);
    m_busy = false;
    if (answered) {
        ++m_answered;
        m_started = std::chrono::steady_clock::now();
        return;
    }
    if (std::chrono::steady_clock::now() - m_started > kWatchdog) {
        m_timedOut = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

}  // namespace archvane::gui::test
