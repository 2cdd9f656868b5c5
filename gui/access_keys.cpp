// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui/access_keys.h"

namespace archvane::gui {
namespace {

bool beginsWord(const QString& text, qsizetype at) {
    return at == 0 || !text[at - 1].isLetterOrNumber();
}

// Where `key` is in `text` as a word, or as a letter at a word's start, or
// anywhere; -1 when it is not.
qsizetype placeOf(const QString& text, const QString& key) {
    for (qsizetype at = text.indexOf(key); at >= 0; at = text.indexOf(key, at + 1))
        if (beginsWord(text, at)) return at;
    if (key.size() != 1) return -1;
    for (qsizetype at = text.indexOf(key, 0, Qt::CaseInsensitive); at >= 0;
         at = text.indexOf(key, at + 1, Qt::CaseInsensitive))
        if (beginsWord(text, at)) return at;
    return text.indexOf(key, 0, Qt::CaseInsensitive);
}

}  // namespace

QString withAccessKey(const QString& text, const QString& key) {
    QString escaped = text;
    escaped.replace(QLatin1Char('&'), QLatin1String("&&"));
    if (key.isEmpty()) return escaped;
    const qsizetype at = placeOf(text, key);
    if (at >= 0) {
        // Each "&" of the text before it became two.
        const qsizetype before = text.left(at).count(QLatin1Char('&'));
        return escaped.insert(at + before, QLatin1Char('&'));
    }
    // Shown after the text, before what closes it.
    qsizetype end = escaped.size();
    while (end > 0 && QStringLiteral("…:：。").contains(escaped[end - 1])) --end;
    return escaped.insert(end, QStringLiteral("(&") + key.left(1).toUpper() + QLatin1Char(')'));
}

}  // namespace archvane::gui
