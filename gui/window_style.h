// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// How the window looks beyond its controls: the colour of an error, the font
// of a language, the pane's icon.

#include <QColor>
#include <QFont>
#include <QFontMetrics>
#include <QIcon>
#include <QPalette>
#include <QStringList>
#include <string>

namespace archvane::gui {

/// The contrast a text needs against its background to be read easily
/// (WCAG 2, level AA for body text).
inline constexpr double kMinimumTextContrast = 4.5;

/// The contrast a dimmed text's colour is chosen for: a little more than
/// it needs, since a small text's antialiased stems come out lighter than
/// its pen (the version at 0.85 of the font measured 4.43:1 drawn, with a
/// pen of 4.5:1).
inline constexpr double kChosenTextContrast = 5.0;

/// The relative luminance of a colour, from 0 (black) to 1 (white), as the
/// WCAG 2 contrast rules define it.
double relativeLuminance(const QColor& colour);

/// The contrast ratio of two colours, from 1 to 21.
double contrastRatio(const QColor& a, const QColor& b);

/// The red an error is written in on `palette`'s window background: the most
/// vivid red that still reaches kMinimumTextContrast against that background,
/// found between the background and the palette's own text colour (darker on
/// a light palette, lighter on a dark one). The palette's text colour itself
/// when no red gets there.
QColor errorColour(const QPalette& palette);

/// The colour of secondary text (the version, the copyright) on `palette`'s
/// window background: the palette's placeholder colour where it reaches
/// kChosenTextContrast there, else the colour nearest it, towards the
/// palette's text colour, that does.
QColor secondaryTextColour(const QPalette& palette);

/// The width of one column of text in `metrics`' font, by which the window
/// and its dialogs measure their text columns: the font's average character
/// width, or the average width of the Latin small letters where that is
/// narrower. A Japanese font's average counts its full-width characters
/// (Noto Sans CJK's is twice IPA P Gothic's), and would make the window
/// twice as wide in one font as in the other.
int columnWidth(const QFontMetrics& metrics);

/// The families, most wanted first, that draw `language`'s script and the
/// Latin letters mixed into it with proportional widths, among the fonts this
/// machine has; empty when the default font does (every Latin-script
/// language).
QStringList fontFamiliesFor(const std::string& language);

/// `base` with the families for `language`, if it needs any.
QFont fontFor(const std::string& language, const QFont& base);

/// The pane's icon: a scalable one, drawn from its SVG at each size when that
/// size is first asked for, and kept.
QIcon paneIcon();

/// Gives `dialog` a title bar with its title and a close button only: a
/// dialog is neither minimised nor maximised (Qt's Wayland decorations
/// offer both unless told).
void keepToTheDialogsButtons(QWidget& dialog);

}  // namespace archvane::gui
