#include "host/gui/qt_alerts.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace archvane::gui {

void setPlainTexts(QMessageBox& box, const QString& title, const QString& message) {
    box.setTextFormat(Qt::PlainText);
    box.setText(title);
    box.setInformativeText(message);
    // The message box applies its text format to its main text only; the
    // informative text would otherwise be guessed to be markup.
    if (auto* informative = box.findChild<QLabel*>("qt_msgbox_informativelabel"))
        informative->setTextFormat(Qt::PlainText);
}

void QtAlerts::beginAlertSheet(const std::string& title, platform::Window*,
                               const std::string& message) {
    // Deleted when closed: nobody waits for the sheet's answer.
    auto* box = new QMessageBox(m_window);
    box->setObjectName("alertSheet");
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setIcon(QMessageBox::Warning);
    box->setWindowTitle(QString::fromStdString(title));
    setPlainTexts(*box, QString::fromStdString(title), QString::fromStdString(message));
    box->setStandardButtons(QMessageBox::Ok);
    box->setWindowModality(Qt::WindowModal);
    // The pane may ask for the sheet while it loads, before its window is
    // on screen; a sheet shown before its window could end up behind it,
    // so it then opens on the next pass of the event loop.
    if (!m_window || m_window->isVisible())
        box->open();  // returns at once
    else
        QTimer::singleShot(0, box, [box] { box->open(); });
}

int QtAlerts::runAlertPanel(const std::string& title, const std::string& message,
                            const std::string& defaultButton, const std::string& alternateButton,
                            const std::string& otherButton) {
    QMessageBox box(m_window);
    box.setObjectName("alertPanel");
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(QString::fromStdString(title));
    box.setWindowModality(Qt::ApplicationModal);
    setPlainTexts(box, QString::fromStdString(title), QString::fromStdString(message));

    // An empty default title is the platform's own "OK".
    QPushButton* byDefault =
        defaultButton.empty()
            ? box.addButton(QMessageBox::Ok)
            : box.addButton(QString::fromStdString(defaultButton), QMessageBox::AcceptRole);
    QPushButton* alternate =
        alternateButton.empty()
            ? nullptr
            : box.addButton(QString::fromStdString(alternateButton), QMessageBox::RejectRole);
    QPushButton* other = otherButton.empty() ? nullptr
                                             : box.addButton(QString::fromStdString(otherButton),
                                                             QMessageBox::ActionRole);
    box.setDefaultButton(byDefault);
    box.setEscapeButton(alternate ? alternate : byDefault);
    byDefault->setObjectName("defaultButton");
    if (alternate) alternate->setObjectName("alternateButton");
    if (other) other->setObjectName("otherButton");

    box.exec();
    const QAbstractButton* clicked = box.clickedButton();
    if (clicked == byDefault) return platform::kAlertDefaultReturn;
    if (other && clicked == other) return platform::kAlertOtherReturn;
    // The alternate, or the panel closed some other way: not a yes.
    return platform::kAlertAlternateReturn;
}

}  // namespace archvane::gui
