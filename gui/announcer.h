// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What a screen reader is told without the focus moving: a wrong password,
// the lock opening or closing, the next start changing. Orca 43 speaks an
// accessible of the notification role when it is shown, and Qt 6.4 sends a
// change of name or description with the object where the text belongs, so
// that Orca says nothing of it. The announcer holds a few such
// notifications, which take no room and draw nothing: each announcement
// names the next of them and shows it anew. Orca reads the name when it
// comes to the event, so two announcements made at once need two of them.

#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>

namespace archvane::gui {

/// One notification of the announcer, as a screen reader finds it.
class Announcement : public QWidget {
    Q_OBJECT
  public:
    explicit Announcement(QWidget* parent);
    QSize sizeHint() const override { return {0, 0}; }
};

class Announcer : public QWidget {
    Q_OBJECT
  public:
    explicit Announcer(QWidget* parent);

    /// Has a screen reader say `text` (nothing for an empty one).
    void announce(const QString& text);
    /// Every text announced, in order.
    const QStringList& announcements() const { return m_said; }
    /// The notification that said the last announcement; null before the
    /// first.
    Announcement* lastAnnouncement() const { return m_last; }

    QSize sizeHint() const override { return {0, 0}; }

  private:
    // More than one event of the window announces at once.
    std::array<Announcement*, 4> m_voices{};
    std::size_t m_next = 0;
    Announcement* m_last = nullptr;
    QStringList m_said;
};

}  // namespace archvane::gui
