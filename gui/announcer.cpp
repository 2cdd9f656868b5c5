// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/announcer.h"

#include "gui/accessibility.h"

namespace archvane::gui {
namespace {

// Nothing of it is seen, and it takes no focus nor a click.
void takeNoRoom(QWidget& widget) {
    widget.setFocusPolicy(Qt::NoFocus);
    widget.setAttribute(Qt::WA_TransparentForMouseEvents);
    widget.setGeometry(0, 0, 0, 0);
}

}  // namespace

Announcement::Announcement(QWidget* parent) : QWidget(parent) {
    takeNoRoom(*this);
    hide();
}

Announcer::Announcer(QWidget* parent) : QWidget(parent) {
    installAccessibleFactories();
    setObjectName("announcer");
    takeNoRoom(*this);
    for (Announcement*& voice : m_voices) voice = new Announcement(this);
}

void Announcer::announce(const QString& text) {
    if (text.isEmpty()) return;
    m_said << text;
    Announcement* voice = m_voices[m_next];
    m_next = (m_next + 1) % m_voices.size();
    voice->setAccessibleName(text);
    // Shown anew, so that the same words said twice are said twice.
    voice->hide();
    voice->show();
    m_last = voice;
}

}  // namespace archvane::gui
