// SPDX-License-Identifier: GPL-3.0-or-later
// The floor of the window benchmark: a bare Qt 6 program that shows what
// archvane-gui shows, written the plain way, with none of the pane: the
// same widgets (text labels, two radio buttons in a group, a push button,
// a tool button with a drawn lock, a rule and the two lines of the status
// under it, the pane's icon from its SVG), laid out in one column, shown,
// grabbed and written as a PNG.
//   archvane-bench-bare-window FILE

#include <QApplication>
#include <QButtonGroup>
#include <QFrame>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QPainter>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QSvgRenderer>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWidget>
#include <cstdio>

namespace {

QIcon iconFromSvg(const QString& file) {
    QSvgRenderer renderer(file);
    QIcon icon;
    for (int size : {16, 32, 64}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

QIcon lock() {
    QPixmap pixmap(32, 32);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(QColor(0xd0, 0xa0, 0x28));
    painter.drawRoundedRect(QRectF(6, 15.5, 20, 15), 2.5, 2.5);
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(11, 5, 10, 12), 0, 180 * 16);
    painter.end();
    return QIcon(pixmap);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fputs("usage: archvane-bench-bare-window FILE\n", stderr);
        return 2;
    }
    QApplication application(argc, argv);
    QApplication::setWindowIcon(iconFromSvg(QStringLiteral(ARCHVANE_ICON_FILE)));

    QWidget window;
    window.setWindowTitle(QStringLiteral("Kernel Architecture"));
    auto* column = new QVBoxLayout(&window);
    column->addWidget(new QLabel(
        QStringLiteral("Choose the kernel that your Mac uses the next time it starts up.")));
    column->addWidget(new QLabel(QStringLiteral("<b>Start up with:</b>")));
    auto* group = new QButtonGroup(&window);
    for (const char* title : {"32-bit kernel (i386)", "64-bit kernel (x86_64)"}) {
        auto* option = new QRadioButton(QString::fromUtf8(title));
        group->addButton(option);
        column->addWidget(option);
    }
    group->buttons().front()->setChecked(true);
    auto* warning = new QLabel(QStringLiteral("Your computer will use the 32-bit kernel."));
    warning->setWordWrap(true);
    column->addWidget(warning);
    auto* restart = new QPushButton(QStringLiteral("Restart…"));
    column->addWidget(restart, 0, Qt::AlignRight);
    auto* lockLine = new QHBoxLayout;
    auto* lockButton = new QToolButton;
    lockButton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    lockButton->setAutoRaise(true);
    lockButton->setIconSize(QSize(32, 32));
    lockButton->setIcon(lock());
    lockButton->setText(QStringLiteral("Click the lock to make changes."));
    lockLine->addWidget(lockButton);
    lockLine->addStretch(1);
    column->addLayout(lockLine);
    auto* versionLine = new QHBoxLayout;
    versionLine->addWidget(new QLabel(QStringLiteral("Version 1.0")));
    versionLine->addStretch(1);
    versionLine->addWidget(new QLabel(QStringLiteral("Copyright")));
    column->addLayout(versionLine);
    auto* rule = new QFrame;
    rule->setFrameShape(QFrame::HLine);
    column->addWidget(rule);
    column->addWidget(new QLabel(QStringLiteral("Now running: i386")));
    column->addWidget(new QLabel(QStringLiteral("At the next start: i386")));

    window.show();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QApplication::processEvents();
    return window.grab().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
