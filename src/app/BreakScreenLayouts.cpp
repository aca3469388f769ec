/*
 * Computes where the parts of the suggestion, reflection and ready break screens stand for a
 * window size and a Scale, and finds the Scale at which each screen fits. The private Parts
 * builders list what a screen will show, with the same frames, texts, fonts and line limits the
 * screens use. EndScreenFit::zoom tests candidate zooms against those lists, and fitted multiplies
 * the interface scale by the zoom it returns. Vertical positions given to frame count up from the
 * window's bottom: the ready buttons at 44m sit below the panels at 138m. The texts here must
 * change together with BreakScreens.cpp.
 */
#include "app/BreakScreenLayouts.h"

#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"

#include <QFontMetrics>
#include <QFontMetricsF>

#include <algorithm>

using EndScreenFit::Parts;
using EndScreenStyle::frame;

namespace BreakScreenLayouts
{

namespace
{

QFont buttonFont(double fontSize, Scale s)
{
    // Button fonts scale with s.m, as endScreenButton scales them, so the measured and the built
    // buttons agree.
    return EndScreenStyle::font(fontSize * s.m, QFont::DemiBold);
}

// The break countdown, sized to its text as a label sizes itself and centred,
// as makeCountdown places it.
QRect countdownFrame(const QSize &window, const QFont &font, double bottom)
{
    // Measured with the text for zero seconds. With the monospaced countdown fonts, any other time
    // of the same length has the same width. The 2000 by 2000 area leaves the text uncut.
    const QSize size = QFontMetrics(font)
                           .boundingRect(QRect(0, 0, 2000, 2000), Qt::AlignCenter, EndScreenLabels::minutesSeconds(0))
                           .size();
    // Centred horizontally, its bottom `bottom` above the window's bottom. For example, a 1440 by
    // 900 window, a 200 by 80 text and a bottom of 578 give x 620 and y 900 - 578 - 80 = 242.
    return QRect((window.width() - size.width()) / 2, int(window.height() - bottom - size.height()), size.width(),
                 size.height());
}

constexpr Qt::Alignment centred = Qt::AlignCenter;
constexpr Qt::Alignment centredTop = Qt::AlignHCenter | Qt::AlignTop;

// Mirrors BreakScreens::suggestion: a secondary window shows only the countdown and the text.
Parts suggestionParts(const QSize &window, Scale s, bool isPrimary, const QString &text)
{
    const Suggestion l = suggestion(window, s, text);
    Parts parts;
    parts.add(countdownFrame(window, l.countdownFont, l.countdownBottom));
    // The suggestion changes from break to break: it may be cut, but it keeps off the other parts.
    parts.addText(text, l.textFont, l.text, 3, centredTop, false);
    if (isPrimary) {
        parts.addButton(QStringLiteral("Close"), buttonFont(14, s), l.close);
        parts.addButton(QStringLiteral("Continue Working"), buttonFont(18, s), l.continueWorking);
        // In the order of l.answers, as the built buttons use it.
        const char *answers[] = {"Success!", "Next Time", "Don't Suggest"};
        for (int i = 0; i < 3; ++i)
            parts.addButton(QString::fromLatin1(answers[i]), buttonFont(16, s), l.answers[i]);
    }
    return parts;
}

Parts reflectionParts(const QSize &window, Scale s, bool isPrimary, const QString &suggestionText)
{
    const Reflection l = reflection(window, s);
    const double m = s.m;
    Parts parts;
    parts.add(countdownFrame(window, l.countdownFont, l.countdownBottom));
    parts.addText(QStringLiteral("Nice work"), EndScreenStyle::font(64 * m, QFont::Bold), l.headline, 1, centred, true);
    // The completed line counts only when there is a suggestion, as on the built screen.
    if (!suggestionText.isEmpty())
        parts.addText(QStringLiteral("Completed: ") + suggestionText, EndScreenStyle::font(19 * m, QFont::Medium),
                      l.completed, 2, centredTop, false);
    parts.addText(QStringLiteral("How ready do you feel now?"), EndScreenStyle::font(34 * m, QFont::DemiBold),
                  l.question, 1, centred, true);
    // A secondary window adds only the note, with no buttons.
    if (!isPrimary) {
        parts.addText(QStringLiteral("Answer on your main display to continue."),
                      EndScreenStyle::font(17 * m, QFont::Medium), l.note, 1, centred, true);
        return parts;
    }
    parts.addButton(QStringLiteral("Skip Reflection"), buttonFont(14, s), l.skip);
    const char *answers[] = {"More Ready", "About the Same", "Less Ready"};
    const char *captions[] = {"The break helped", "No real change", "The break did not help"};
    for (int i = 0; i < 3; ++i) {
        parts.addButton(QString::fromLatin1(answers[i]), buttonFont(17, s), l.answers[i]);
        parts.addText(QString::fromLatin1(captions[i]), EndScreenStyle::font(13 * m, QFont::Medium), l.captions[i], 2,
                      centredTop, true);
    }
    return parts;
}

Parts readyParts(const QSize &window, Scale s, bool isPrimary)
{
    const Ready l = ready(window, s);
    Parts parts;
    parts.add(countdownFrame(window, l.countdownFont, l.countdownBottom));
    parts.addText(QStringLiteral("Ready when you are"), headlineFont(s), l.title, 2, centredTop, true);
    if (!isPrimary)
        return parts;
    const double m = s.m;
    // Each panel counts as its whole frame plus its title, which must fit 32m narrower than the
    // panel and 30m tall.
    for (const auto &[panel, title] : {std::pair{l.donePanel, "Done This Interval"}, {l.planPanel, "Next Interval"}}) {
        parts.add(panel);
        parts.addWhole(QString::fromLatin1(title), panelTitleFont(s),
                       QRect(0, 0, int(panel.width() - 32 * m), int(30 * m)), 2);
    }
    parts.addButton(QStringLiteral("Pause"), buttonFont(18, s), l.pauseButton);
    parts.addButton(QStringLiteral("Finish Day"), buttonFont(18, s), l.finishDayButton);
    parts.addButton(QStringLiteral("Start Next"), buttonFont(18, s), l.startNextButton);
    return parts;
}

// EndScreenFit::zoom tries zooms z on parts built at {m * z, z}. For example, an interface scale
// of 2 and a zoom of 0.8 give Scale {1.6, 0.8}.
Scale fitted(const QSize &window, const std::function<Parts(Scale)> &partsAt)
{
    const double m = EndScreenStyle::interfaceScale();
    const double zoom = EndScreenFit::zoom(window, [&](double z) { return partsAt({m * z, z}); });
    return {m * zoom, zoom};
}

} // namespace

Suggestion suggestion(const QSize &window, Scale s, const QString &text)
{
    const double m = s.m, w = window.width(), h = window.height();
    Suggestion l;
    l.countdownFont = EndScreenStyle::monospacedFont(72 * m, QFont::Bold);
    l.countdownBottom = h / 2 + 128 * m;
    l.textFont = EndScreenStyle::font(48 * m, QFont::Medium);
    // Clamped between 320 times the zoom and 1040m. With w 1440 and m 1 the text is 1040 wide from
    // x 200; with w 400 it is 320 wide from x 40.
    const double textWidth = std::min(std::max(w - 128 * m, 320 * s.zoom), 1040 * m);
    const double textLeft = (w - textWidth) / 2;
    l.text = frame(textLeft, h / 2 - 58 * m, textWidth, 132 * m, h);
    // Three lines of the face are taller than that frame: they take the band
    // between "Continue Working" and the countdown instead.
    if (EndScreenLabels::lineCount(text, l.textFont, int(textWidth), 3) * QFontMetricsF(l.textFont).lineSpacing() >
        l.text.height())
        l.text = frame(textLeft, h / 2 - 48 * m, textWidth, 176 * m, h);
    // Measured from the bottom at h - 60m and 36m tall, so its top edge lies 24m below the
    // window's top, at the right.
    l.close = frame(w - 140 * m, h - 60 * m, 120 * m, 36 * m, h);
    const double continueWidth = std::min(w - 80 * m, 260 * m);
    l.continueWorking = frame((w - continueWidth) / 2, h / 2 - 102 * m, continueWidth, 54 * m, h);
    // The three answers to the suggestion, centred in one row.
    const double gap = 16 * m;
    // Each answer is at most 190m wide. With w 1440, m 1 and a gap of 16: (1440 - 96 - 32) / 3 ≈
    // 437, capped at 190, so the row starts at (1440 - 602) / 2 = 419.
    const double answerWidth = std::min((w - 96 * m - 2 * gap) / 3, 190 * m);
    const double answersLeft = (w - (2 * gap + 3 * answerWidth)) / 2;
    for (int i = 0; i < 3; ++i)
        l.answers[i] = frame(answersLeft + i * (answerWidth + gap), h / 2 - 174 * m, answerWidth, 48 * m, h);
    return l;
}

Reflection reflection(const QSize &window, Scale s)
{
    const double m = s.m, w = window.width(), h = window.height();
    Reflection l;
    l.countdownFont = EndScreenStyle::monospacedFont(36 * m, QFont::Bold);
    l.countdownBottom = h - 80 * m;
    // The texts and the row of answers share one centred column.
    const double columnWidth = std::min(std::max(w - 120 * m, 360 * s.zoom), 1000 * m);
    const double columnLeft = (w - columnWidth) / 2;
    l.headline = frame(columnLeft, h / 2 + 126 * m, columnWidth, 74 * m, h);
    l.completed = frame(columnLeft, h / 2 + 72 * m, columnWidth, 52 * m, h);
    l.question = frame(columnLeft, h / 2 + 18 * m, columnWidth, 46 * m, h);
    l.note = frame(columnLeft, h / 2 - 58 * m, columnWidth, 28 * m, h);
    l.skip = frame(w - 188 * m, h - 60 * m, 168 * m, 36 * m, h);
    const double gap = 18 * m;
    // The row of answers stays within the column: three widths and two gaps at most columnWidth.
    const double answerWidth = std::min((columnWidth - 2 * gap) / 3, 240 * m);
    const double answersLeft = (w - (2 * gap + 3 * answerWidth)) / 2;
    for (int i = 0; i < 3; ++i) {
        const double left = answersLeft + i * (answerWidth + gap);
        l.answers[i] = frame(left, h / 2 - 92 * m, answerWidth, 58 * m, h);
        // Each caption lies 8m below its answer's lower edge, at the same left and width.
        l.captions[i] = frame(left, h / 2 - 134 * m, answerWidth, 34 * m, h);
    }
    return l;
}

Ready ready(const QSize &window, Scale s)
{
    const double m = s.m, w = window.width(), h = window.height();
    Ready l;
    l.countdownFont = EndScreenStyle::monospacedFont(36 * m, QFont::Bold);
    l.countdownBottom = h - 80 * m;
    const double titleWidth = std::min(std::max(w - 80 * m, 320 * s.zoom), 920 * m);
    // The Done and Next panels side by side, 22m apart, and the buttons below them.
    const double panelsWidth = std::min(std::max(w - 120 * m, 360 * s.zoom), 1080 * m);
    const double panelsLeft = (w - panelsWidth) / 2;
    const double panelWidth = (panelsWidth - 22 * m) / 2;
    // Clamped between 220m and 390m. With h 900 and m 1, 579 becomes 390.
    const double panelHeight = std::max(std::min(h - 321 * m, 390 * m), 220 * m);
    // Three buttons 20m apart, centred.
    const double buttonWidth = std::min((panelsWidth - 40 * m) / 3, 180 * m);
    const double buttonsLeft = (w - (40 * m + 3 * buttonWidth)) / 2;

    l.title = frame((w - titleWidth) / 2, h - 155 * m, titleWidth, 62 * m, h);
    l.donePanel = frame(panelsLeft, 138 * m, panelWidth, panelHeight, h);
    l.planPanel = frame(panelsLeft + panelWidth + 22 * m, 138 * m, panelWidth, panelHeight, h);
    l.pauseButton = frame(buttonsLeft, 44 * m, buttonWidth, 52 * m, h);
    l.finishDayButton = frame(buttonsLeft + buttonWidth + 20 * m, 44 * m, buttonWidth, 52 * m, h);
    l.startNextButton = frame(buttonsLeft + 2 * (buttonWidth + 20 * m), 44 * m, buttonWidth, 52 * m, h);
    return l;
}

// The text is passed on because the suggestion frame grows when the text wraps to three lines.
Scale suggestionScale(const QSize &window, bool isPrimary, const QString &text)
{
    return fitted(window, [&](Scale s) { return suggestionParts(window, s, isPrimary, text); });
}

Scale reflectionScale(const QSize &window, bool isPrimary, const QString &suggestion)
{
    return fitted(window, [&](Scale s) { return reflectionParts(window, s, isPrimary, suggestion); });
}

Scale readyScale(const QSize &window, bool isPrimary)
{
    return fitted(window, [&](Scale s) { return readyParts(window, s, isPrimary); });
}

// Shared by the ready screen's title and by readyParts, so measuring and building use one font.
QFont headlineFont(Scale s)
{
    return EndScreenStyle::font(48 * s.m, QFont::Bold);
}

// Used for both panel titles, in BreakScreens and in readyParts.
QFont panelTitleFont(Scale s)
{
    return EndScreenStyle::font(18 * s.m, QFont::Bold);
}

} // namespace BreakScreenLayouts
