// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Access keys: Alt and a letter press a control (or, for a field's label,
// move the focus to the field). Which letter each control takes is the
// host's, a word per language in its strings tables ("access key: ...").

#include <QString>

namespace archvane::gui {

/// `text` as a control's title with the access key `key` marked for Qt
/// ("&"), any "&" of its own kept as one: `key` is a word of `text`, whose
/// first letter is marked, or one letter, marked where a word of `text`
/// begins with it, else where `text` holds it. A letter `text` does not
/// hold is shown after it, "(&L)", before a closing "…", ":" or "。", as
/// Japanese titles show theirs. An empty `key` marks nothing.
QString withAccessKey(const QString& text, const QString& key);

}  // namespace archvane::gui
