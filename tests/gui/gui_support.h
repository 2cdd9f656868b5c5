// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// What the window's tests share: machines made for one test, waiting for the
// window with a watchdog, and answering modal dialogs as a person would.

#include <QColor>
#include <QFont>
#include <QPalette>
#include <QPointer>
#include <QRectF>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>
#include <QWidget>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

/// Shows a QString in a test's failure message as text, not as bytes.
inline void PrintTo(const QString& text, std::ostream* out) {
    *out << '"' << text.toStdString() << '"';
}

namespace archvane::gui::test {

/// The generous limit of every wait: a watchdog, not a timing claim.
inline constexpr std::chrono::milliseconds kWatchdog = std::chrono::seconds(20);

/// Processes events until `condition` holds or the watchdog runs out;
/// returns whether it holds.
bool waitUntil(const std::function<bool()>& condition);

/// Describes what in `top` is cut: a visible widget outside `top`, or a
/// wrapped text given less height than it needs. Empty when everything fits.
std::string whatIsCut(QWidget& top);

/// Describes every way in which the visible widgets of `top` (a window) do
/// not fit: a widget outside the window; a widget given less room than its
/// size hint asks for, in width or in height (for a widget whose height
/// follows its width, less than its height for the width it has, or less
/// width than its longest word); two widgets that overlap (other than a
/// widget and one inside it). Empty when everything fits.
std::string fitProblems(QWidget& top);

/// A desktop's dark palette: KDE Plasma's Breeze Dark colours.
QPalette darkPalette();

/// Whether fontconfig has a font of `family`, by its English name too under
/// a Japanese locale (where Qt lists some fonts by their Japanese names).
bool isInstalled(const QString& family);

/// One text as a widget's paint event drew it: what the screen shows, not
/// what the widget was configured with.
struct DrawnText {
    QString text;
    QFont font;     // the font the text was drawn in
    QRectF box;     // where, in the widget's coordinates: the advance, ascent to descent
    QColor colour;  // the pen it was drawn with
};

/// Every text `widget` draws itself (not its children), in the order it
/// draws them: its paint event runs on a recording paint device of the
/// widget's size and resolution.
std::vector<DrawnText> drawnTexts(QWidget& widget);

/// The families of the fonts the glyphs of `text` are drawn from, each with
/// the characters it draws: Qt falls back to other fonts for the
/// characters that the font lacks.
struct DrawnRun {
    QString family;
    QString characters;
    bool proportional;  // its Latin letters and digits have widths of their own
};
std::vector<DrawnRun> drawnRuns(const DrawnText& text, const QWidget& widget);

/// Describes every text that the visible widgets of `top` (a window) draw
/// where a person cannot read it well: past the widget's edges, closer to a
/// button's edge than the style's margin, in a colour of less than the
/// contrast a text needs against the widget's background (greyed-out
/// widgets too), wrapped so that its last line is a remnant standing alone, and
/// with LatinFaces::Proportional Latin letters or digits drawn in a
/// fixed-width face. Empty when every text reads well.
enum class LatinFaces { Any, Proportional };
std::string drawnTextProblems(QWidget& top, LatinFaces latin = LatinFaces::Any);

/// Describes every wrapped text of `top` (a window) that breaks where a
/// reader would not: lines that leave the column mostly empty (a text of
/// several lines whose longest line fills less than three fifths of its
/// width), and in Japanese a line that ends inside a word (between two
/// kanji, two katakana, a kanji and its kana, a number and its counter) or
/// whose next line begins with a particle or an ending. Empty when every
/// text breaks well.
std::string lineBreakProblems(QWidget& top);

/// A machine folder in a temporary folder, made from a profile with the
/// administrator admin/admin.
class TestMachine {
  public:
    explicit TestMachine(const std::string& profile);
    bool ok() const { return m_error.empty(); }
    const std::string& error() const { return m_error; }
    const std::filesystem::path& folder() const { return m_folder; }

    /// The firmware variable boot-args, if set.
    std::optional<std::string> bootArgs() const;
    /// The running kernel (hw.machine).
    std::string runningKernel() const;

  private:
    QTemporaryDir m_temporary;
    std::filesystem::path m_folder;
    std::string m_error;
};

/// Answers the next modal dialog: polls for the active modal widget and
/// hands it to `answer`, which returns true once it has dealt with it. A
/// modal that nobody answers is rejected when the watchdog runs out, so a
/// test fails instead of hanging.
class ModalAnswerer : public QObject {
    Q_OBJECT
  public:
    using Answer = std::function<bool(QWidget& modal)>;
    explicit ModalAnswerer(Answer answer);

    /// How many modals `answer` dealt with.
    int answered() const { return m_answered; }
    /// Whether a modal had to be closed by the watchdog.
    bool timedOut() const { return m_timedOut; }

  private:
    void poll();

    Answer m_answer;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_started;
    int m_answered = 0;
    bool m_timedOut = false;
    bool m_busy = false;
};

}  // namespace archvane::gui::test
