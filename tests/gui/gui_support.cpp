// SPDX-License-Identifier: GPL-3.0-or-later
#include "gui_support.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGlyphRun>
#include <QLabel>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPushButton>
#include <QRawFont>
#include <QStyle>
#include <QTest>
#include <QTextLayout>
#include <QToolButton>
#include <algorithm>
#include <map>
#include <vector>

#include "gui/window_style.h"
#include "gui/wrapping_label.h"

#include "macsim/boot.h"
#include "macsim/machine.h"
#include "macsim/tools/profiles.h"

namespace archvane::gui::test {

// The condition is checked before the clock, so one that already holds returns true without
// waiting, and one that comes true during the last wait still counts. It is asked again after each
// wait, so it should be cheap and bear repeating.
bool waitUntil(const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + kWatchdog;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // The wait runs the event loop, so clicks, timers and repaints go on while a test waits. A
        // plain sleep would hold back the very events that make the condition true.
        QTest::qWait(5);
    }
    return true;
}

// Returns the findings as one string, each ending in "; ", and an empty string when nothing is
// cut, so a test can compare with "" and show the rest as its message.
std::string whatIsCut(QWidget& top) {
    std::string cut;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        // A widget without a size (the announcer) shows nothing anywhere.
        if (!widget->isVisibleTo(&top) || widget->isWindow() || widget->size().isEmpty()) continue;
        // Positions are taken in the coordinates of `top`, since a deeply nested widget's own
        // position is relative to its parent and could not be compared with the window's
        // rectangle.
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

// A paint engine that keeps the texts it is asked to draw and draws nothing:
// the widget's own paint event decides every text, font, place and pen.
class TextRecordingEngine : public QPaintEngine {
  public:
    // Claims all features so that QPainter hands over the transform and the pen as state instead
    // of emulating what an engine lacks, which could change what arrives here as text.
    TextRecordingEngine() : QPaintEngine(QPaintEngine::AllFeatures) {}

    // True tells QPainter that the engine is ready; on false the painter would not start and no
    // text would be recorded.
    bool begin(QPaintDevice*) override { return true; }
    bool end() override { return true; }
    Type type() const override { return QPaintEngine::User; }
    // Runs when the painter's state changes, and only the parts marked dirty carry new values. The
    // transform and the pen are kept because a later text item arrives without them.
    void updateState(const QPaintEngineState& changed) override {
        if (changed.state() & QPaintEngine::DirtyTransform) m_transform = changed.transform();
        if (changed.state() & QPaintEngine::DirtyPen) m_pen = changed.pen();
    }
    // Everything but text is let go.
    void drawPixmap(const QRectF&, const QPixmap&, const QRectF&) override {}
    void drawImage(const QRectF&, const QImage&, const QRectF&, Qt::ImageConversionFlags) override {
    }
    void drawTiledPixmap(const QRectF&, const QPixmap&, const QPointF&) override {}
    void drawPath(const QPainterPath&) override {}
    void drawPolygon(const QPointF*, int, PolygonDrawMode) override {}
    void drawPolygon(const QPoint*, int, PolygonDrawMode) override {}
    void drawLines(const QLineF*, int) override {}
    void drawLines(const QLine*, int) override {}
    void drawRects(const QRectF*, int) override {}
    void drawRects(const QRect*, int) override {}
    void drawEllipse(const QRectF&) override {}
    void drawEllipse(const QRect&) override {}
    void drawPoints(const QPointF*, int) override {}
    void drawPoints(const QPoint*, int) override {}
    // The point is the left end of the baseline, so the box reaches up by the ascent and down by
    // the descent: a baseline at y 20 with ascent 12 and descent 4 gives a box from 8 to 24. The
    // transform then takes it to the device's coordinates.
    void drawTextItem(const QPointF& at, const QTextItem& item) override {
        const QRectF box(at.x(), at.y() - item.ascent(), item.width(),
                         item.ascent() + item.descent());
        texts.push_back(
            DrawnText{item.text(), item.font(), m_transform.mapRect(box), m_pen.color()});
    }

    std::vector<DrawnText> texts;

  private:
    QTransform m_transform;
    QPen m_pen;
};

// A device of the widget's size and resolution that records its texts.
class TextRecordingDevice : public QPaintDevice {
  public:
    // Keeps a reference, not a copy, so the widget must outlive the device.
    explicit TextRecordingDevice(const QWidget& widget) : m_widget(widget) {}
    QPaintEngine* paintEngine() const override { return &m_engine; }
    std::vector<DrawnText> texts() const { return m_engine.texts; }

  protected:
    // QPainter and the font code ask here for size and resolution. Answering with the widget's own
    // values makes fonts come out as large as on the screen; another DPI would give other text
    // widths and false findings.
    int metric(PaintDeviceMetric metric) const override {
        switch (metric) {
            case PdmWidth:
                return m_widget.width();
            case PdmHeight:
                return m_widget.height();
            case PdmWidthMM:
                return m_widget.widthMM();
            case PdmHeightMM:
                return m_widget.heightMM();
            case PdmNumColors:
                return m_widget.colorCount();
            case PdmDepth:
                return m_widget.depth();
            case PdmDpiX:
                return m_widget.logicalDpiX();
            case PdmDpiY:
                return m_widget.logicalDpiY();
            case PdmPhysicalDpiX:
                return m_widget.physicalDpiX();
            case PdmPhysicalDpiY:
                return m_widget.physicalDpiY();
            case PdmDevicePixelRatio:
                return static_cast<int>(m_widget.devicePixelRatio());
            case PdmDevicePixelRatioScaled:
                // The plain ratio above is cut to a whole number, so 1.5 would become 1. This one
                // carries the fraction in fixed point: 1.5 times 65536 is 98304.
                return static_cast<int>(m_widget.devicePixelRatio() * devicePixelRatioFScale());
        }
        return 0;
    }

  private:
    const QWidget& m_widget;
    // Mutable because paintEngine() is const in QPaintDevice and yet must return an engine that
    // can be written to.
    mutable TextRecordingEngine m_engine;
};

// Goes by the Unicode properties, not by ASCII, so accented letters and full-width digits count as
// well. Punctuation and spaces do not.
bool isLatinOrDigit(QChar c) {
    return c.isDigit() || c.script() == QChar::Script_Latin;
}

// Whether `font` gives its Latin letters and digits widths of their own: in
// a fixed-width face "i" is as wide as "M", and "." as wide as "0".
bool isProportional(const QRawFont& font) {
    const QList<QPointF> advances =
        font.advancesForGlyphIndexes(font.glyphIndexesForString(QStringLiteral("iM.0")));
    if (advances.size() != 4) return true;  // not a face that draws them
    // The advances come in the order of the string: i, M, the point, 0. Widths of 4, 12, 4 and 8
    // pass, while 8, 8, 8 and 8 fail. Both pairs must differ, so a face with even digits and
    // points but varied letters is still counted as fixed.
    return advances[0].x() < advances[1].x() && advances[2].x() < advances[3].x();
}

// The colour a person sees: a translucent pen over the background.
QColor blended(const QColor& pen, const QColor& background) {
    // Each channel is mixed by the pen's opacity: a white pen at alpha 0.5 on black gives 0.5, a
    // mid grey. The background is taken to be opaque, and the result is opaque too.
    const double alpha = pen.alphaF();
    return QColor::fromRgbF(
        static_cast<float>(pen.redF() * alpha + background.redF() * (1 - alpha)),
        static_cast<float>(pen.greenF() * alpha + background.greenF() * (1 - alpha)),
        static_cast<float>(pen.blueF() * alpha + background.blueF() * (1 - alpha)));
}

// What a widget's text is drawn over: a push button's face, else the window
// behind it (a tool button that is raised only under the pointer, a label).
QColor backgroundOf(const QWidget& widget) {
    const QPalette& palette = widget.palette();
    if (qobject_cast<const QPushButton*>(&widget)) return palette.color(QPalette::Button);
    return palette.color(QPalette::Window);
}

// A wrapped text whose last line is a remnant standing alone ("す。"): less
// than a fifth as wide as its widest line.
std::string remnantProblem(const QWidget& widget, const std::vector<DrawnText>& texts) {
    std::map<int, QRectF> lines;  // by top edge: one line may be drawn in pieces
    for (const DrawnText& drawn : texts) {
        // A new entry starts as a null rectangle and takes the first piece as it is; later pieces
        // with the same rounded top widen it, so a line drawn in several fonts can be measured as
        // one.
        QRectF& line = lines[qRound(drawn.box.top())];
        line = line.isNull() ? drawn.box : line.united(drawn.box);
    }
    if (lines.size() < 2) return {};
    double widest = 0;
    for (const auto& [top, line] : lines) widest = std::max(widest, line.width());
    // The map is sorted by top edge, so its last entry is the lowest line, whatever order the
    // pieces were drawn in.
    const QRectF last = lines.rbegin()->second;
    // With a widest line of 200 px, a last line of 40 passes (5 * 40 = 200) and one of 30 is
    // reported (150).
    if (5 * last.width() >= widest) return {};
    return describe(widget) + " ends in a line of " + std::to_string(qRound(last.width())) +
           " px under lines of " + std::to_string(qRound(widest)) + " px; ";
}

}  // namespace

QPalette darkPalette() {
    const QColor window("#31363b"), text("#eff0f1"), base("#232629"), faint("#6e7175");
    QPalette palette(text, window, window.lighter(130), window.darker(150), window.darker(120),
                     text, text, base, window);
    // Without a colour group, setColor() sets the role for all groups, so the disabled colours
    // have to be set after these calls or they could be overwritten.
    palette.setColor(QPalette::AlternateBase, window);
    palette.setColor(QPalette::Highlight, QColor("#3daee9"));
    palette.setColor(QPalette::HighlightedText, text);
    palette.setColor(QPalette::Link, QColor("#1d99f3"));
    // The same colour as the text, at about half opacity (128 of 255), so a contrast check has to
    // blend it with the background first.
    palette.setColor(QPalette::PlaceholderText, QColor(239, 240, 241, 128));
    palette.setColor(QPalette::ToolTipBase, window);
    palette.setColor(QPalette::ToolTipText, text);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        palette.setColor(QPalette::Disabled, role, faint);
    return palette;
}

bool isInstalled(const QString& family) {
    // A font matched by the name makes Qt learn the name as an alias.
    QFont asked;
    // The font has to be resolved before the database is asked. The family that QFontInfo returns
    // is of no interest, only the matching that the call sets off.
    asked.setFamilies({family});
    (void)QFontInfo(asked).family();
    return QFontDatabase::hasFamily(family);
}

std::vector<DrawnText> drawnTexts(QWidget& widget) {
    TextRecordingDevice device(widget);
    // The empty flags leave out DrawChildren, which is on by default. Each widget thus gives its
    // own texts only, and a caller that walks over all the children does not get a text twice.
    widget.render(&device, QPoint(), QRegion(), QWidget::RenderFlags());
    // The engine sees device pixels; the widget's coordinates are logical.
    std::vector<DrawnText> texts = device.texts();
    // At a ratio of 2, a box at (20, 10) of 100 by 32 device pixels becomes one at (10, 5) of 50
    // by 16, which can be compared with the widget's rect().
    const qreal ratio = widget.devicePixelRatioF();
    for (DrawnText& text : texts)
        text.box = QRectF(text.box.topLeft() / ratio, text.box.size() / ratio);
    return texts;
}

std::vector<DrawnRun> drawnRuns(const DrawnText& text, const QWidget& widget) {
    // Laid out again as the paint event laid it out: the same text, font
    // and resolution give the same fallback fonts.
    QTextLayout layout(text.text, text.font, &widget);
    layout.beginLayout();
    // No width is set for the line, so the text is not wrapped a second time. The line must be
    // created between beginLayout() and endLayout(), and glyphs can be asked for once the layout
    // has ended.
    layout.createLine();
    layout.endLayout();
    std::vector<DrawnRun> runs;
    for (int i = 0; i < text.text.size(); ++i) {
        // Spaces show no face, so they neither start nor split a run. A surrogate pair is one
        // character in two units, and its high half stands for both.
        if (text.text[i].isSpace() || text.text[i].isLowSurrogate()) continue;
        const QList<QGlyphRun> glyphs = layout.glyphRuns(i, 1);
        if (glyphs.isEmpty()) continue;
        const QRawFont font = glyphs.front().rawFont();
        // Runs follow the order of the text, and a new one starts when the family changes:
        // families A, B, A give three runs, not two. The width test is made once per run, on the
        // font of its first character.
        if (runs.empty() || runs.back().family != font.familyName())
            runs.push_back(DrawnRun{font.familyName(), {}, isProportional(font)});
        runs.back().characters += text.text[i];
    }
    return runs;
}

// Walks the visible widgets that belong to `top` itself, records what each one draws and collects
// the findings in one string, empty when there are none. Widgets in dialogs over the window have
// another window() and are passed over.
std::string drawnTextProblems(QWidget& top, LatinFaces latin) {
    std::string problems;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        if (widget->window() != &top || !widget->isVisibleTo(&top)) continue;
        const bool isButton = qobject_cast<QPushButton*>(widget) != nullptr;
        const int margin = widget->style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, widget);
        const std::vector<DrawnText> texts = drawnTexts(*widget);
        if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap())
            problems += remnantProblem(*widget, texts);
        for (const DrawnText& drawn : texts) {
            const std::string what = describe(*widget) + " \"" + drawn.text.toStdString() + "\"";
            // Half a pixel for the rounding of a fractional advance.
            const QRectF inside = QRectF(widget->rect()).adjusted(-0.5, -0.5, 0.5, 0.5);
            if (!inside.contains(drawn.box))
                problems += what + " is drawn past the widget's edge; ";
            // Being inside the button is not enough; the style's margin must stay free on both
            // sides. With a width of 80 and a margin of 6, the text may reach from 5.5 to 74.5.
            if (isButton && (drawn.box.left() < margin - 0.5 ||
                             drawn.box.right() > widget->width() - margin + 0.5))
                problems += what + " comes closer to the button's edge than " +
                            std::to_string(margin) + " px; ";
            const QColor background = backgroundOf(*widget);
            // Greyed out too: a control that cannot be used is still read.
            if (contrastRatio(blended(drawn.colour, background), background) < kMinimumTextContrast)
                problems += what + " is drawn in " +
                            drawn.colour.name(QColor::HexArgb).toStdString() + " on " +
                            background.name().toStdString() + "; ";
            // The face check has to stay last in this loop, because this leaves out whatever
            // follows it for the text.
            if (latin == LatinFaces::Any) continue;
            for (const DrawnRun& run : drawnRuns(drawn, *widget)) {
                const bool hasLatin = std::any_of(run.characters.begin(), run.characters.end(),
                                                  [](QChar c) { return isLatinOrDigit(c); });
                // Only runs with a Latin letter or a digit count, so Japanese text in a face of
                // even widths is no finding.
                if (hasLatin && !run.proportional)
                    problems += what + " draws Latin letters in " + run.family.toStdString() +
                                ", a fixed-width face; ";
            }
        }
    }
    return problems;
}

namespace {

// The second test adds the repeat mark 々, as in 人々, which lies outside the main block of
// ideographs but is read as part of the word.
bool isKanji(QChar c) {
    return (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) || c.unicode() == 0x3005;
}
// Uses the block and not the script property, because Unicode gives the long vowel mark ー to no
// single script, and a word such as カーネル would seem to end there.
bool isKatakana(QChar c) {
    return c.unicode() >= 0x30A0 && c.unicode() <= 0x30FF;
}

// Whether a Japanese reader would not end a line between `end` and `start`:
// inside a word, or before what belongs to the word before.
bool breaksAWord(QChar end, QChar start) {
    static const QString kBelongsBefore = QString::fromUtf8("がをにはでともへやのかすまっゃゅょ");
    // Tested first and whatever the line before ends in, so a line that starts with one of these
    // is reported even after a Latin letter.
    if (kBelongsBefore.contains(start)) return true;
    // Catches 起 / 動 inside a compound and 動 / く before a word's ending. The reverse, hiragana
    // followed by kanji, is allowed, since a new word often starts there.
    if (isKanji(end) && (isKanji(start) || start.script() == QChar::Script_Hiragana)) return true;
    if (isKatakana(end) && isKatakana(start)) return true;
    // Keeps a number with its unit or counter, as in 64 / ビット.
    if (end.isDigit() && (isKatakana(start) || isKanji(start))) return true;
    return false;
}

}  // namespace

std::string lineBreakProblems(QWidget& top) {
    std::string problems;
    for (WrappingLabel* label : top.findChildren<WrappingLabel*>()) {
        if (label->window() != &top || !label->isVisibleTo(&top) || !label->wordWrap()) continue;
        const QStringList lines = label->lines();
        if (lines.size() < 2) continue;
        const std::string name = describe(*label) + " \"" + lines.join(" / ").toStdString() + "\"";
        const QFontMetrics metrics(label->font());
        int longest = 0;
        for (const QString& line : lines)
            longest = std::max(longest, metrics.horizontalAdvance(line));
        // The longest line must fill at least three fifths of the label. In a label 300 px wide,
        // 180 passes (900 against 900) and 170 is reported (850), a sign that the text was broken
        // too early.
        if (5 * longest < 3 * label->contentsRect().width())
            problems += name + " fills " + std::to_string(longest) + " of " +
                        std::to_string(label->contentsRect().width()) + " px; ";
        for (int i = 0; i + 1 < lines.size(); ++i) {
            const QString& line = lines[i];
            const QString& next = lines[i + 1];
            // An empty line has no first or last character, and back() or front() on an empty
            // string is undefined.
            if (line.isEmpty() || next.isEmpty()) continue;
            if (breaksAWord(line.back(), next.front()))
                problems += name + " breaks between \"" + QString(line.back()).toStdString() +
                            "\" and \"" + QString(next.front()).toStdString() + "\"; ";
        }
    }
    return problems;
}

// Checks the widgets in turn for lying outside, for having too little room and for overlapping one
// met before. The findings come back in one string, empty when all fits.
std::string fitProblems(QWidget& top) {
    std::string problems;
    std::vector<std::pair<QWidget*, QRect>> placed;
    for (QWidget* widget : top.findChildren<QWidget*>()) {
        // Dialogs over the window are windows of their own, and so are
        // their widgets.
        if (widget->window() != &top || !widget->isVisibleTo(&top) || widget->size().isEmpty())
            continue;
        const QRect area(widget->mapTo(&top, QPoint(0, 0)), widget->size());
        if (!top.rect().contains(area)) problems += describe(*widget) + " is outside the window; ";
        // Where the height depends on the width, the size hint is just one of many good shapes, so
        // the height needed at the actual width is checked instead. Other widgets are measured
        // against their hint.
        if (widget->hasHeightForWidth()) {
            const int needed = widget->heightForWidth(widget->width());
            if (needed > widget->height())
                problems += describe(*widget) + " is " + std::to_string(widget->height()) +
                            " high and needs " + std::to_string(needed) + "; ";
            if (widget->minimumSizeHint().width() > widget->width())
                problems += describe(*widget) + " is narrower than its longest word; ";
        } else if (const QSize hint = widget->sizeHint(); hint.isValid()) {
            // Having more room than asked for is fine, less in either direction is not: a widget
            // of 80x24 with a hint of 90x24 is reported. Widgets without a valid hint are passed
            // over.
            if (hint.width() > widget->width() || hint.height() > widget->height())
                problems += describe(*widget) + " is " + describe(widget->size()) +
                            " and asks for " + describe(hint) + "; ";
        }
        // Compares with the widgets placed earlier, so a pair is looked at once. A parent
        // naturally covers its children and is excused. Areas that merely touch do not intersect:
        // x 0 to 9 beside x 10 to 19 is no overlap.
        for (const auto& [other, otherArea] : placed)
            if (!other->isAncestorOf(widget) && !widget->isAncestorOf(other) &&
                area.intersects(otherArea))
                problems += describe(*widget) + " overlaps " + describe(*other) + "; ";
        placed.emplace_back(widget, area);
    }
    return problems;
}

// Does not report failure by throwing: a missing temporary folder or a machine that could not be
// made leaves its reason in m_error, which has to be looked at before the machine is used.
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
    // The desktop test types this password into the authentication dialog, so the two must stay
    // the same.
    options.adminPassword = "admin";
    if (base::Result<void> made = macsim::makeMachineFromProfile(options); !made)
        m_error = made.error().message;
}

// Opens the machine anew on each call, so it sees what other processes have written to the folder
// since. No value can mean that the arguments are not set or that the machine could not be read;
// the caller cannot tell which.
std::optional<std::string> TestMachine::bootArgs() const {
    base::Result<macsim::Machine> machine = macsim::Machine::open(m_folder);
    if (!machine) return std::nullopt;
    base::Result<macsim::BootInputs> inputs = macsim::readBootInputs(*machine);
    return inputs ? inputs->bootArgs : std::nullopt;
}

// Looks up hw.machine in the Sysctl dictionary of the machine's configuration. A step that fails,
// or an entry of another type, gives an empty string, so a comparison in a test fails instead of
// crashing.
std::string TestMachine::runningKernel() const {
    base::Result<macsim::Machine> machine = macsim::Machine::open(m_folder);
    if (!machine) return {};
    base::Result<platform::PlistDictionary> configuration = machine->readConfiguration();
    if (!configuration) return {};
    const platform::PlistValue* sysctl = platform::find(*configuration, "Sysctl");
    if (!sysctl || !sysctl->dictionary()) return {};
    const std::string* kernel = platform::findString(*sysctl->dictionary(), "hw.machine");
    // Returns a copy, because the pointer leads into the configuration read above, which ends with
    // this call.
    return kernel ? *kernel : std::string();
}

// Polling starts at once, so the object is made before the click that opens the dialog. A modal
// dialog runs its own event loop, which keeps the timer going while the code that opened it is
// blocked. The watchdog's clock also starts here.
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
    // False means "not this one" or "not yet", and the same dialog is offered again at a later
    // tick. An answer that returns false must leave the dialog alive, because it may still be
    // closed below.
    const bool answered = m_answer(*modal);
    m_busy = false;
    if (answered) {
        ++m_answered;
        // Gives the next dialog the full time again. The answered dialog may be gone by now, so it
        // is not touched here.
        m_started = std::chrono::steady_clock::now();
        return;
    }
    if (std::chrono::steady_clock::now() - m_started > kWatchdog) {
        // Closing the dialog ends its event loop, so the test can go on and fail instead of
        // hanging. The clock is not restarted, so a later dialog that is refused is closed after
        // its first refusal.
        m_timedOut = true;
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
        else
            modal->close();
    }
}

}  // namespace archvane::gui::test
