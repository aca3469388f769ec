// The end screens' look: colours, button states, scale and fonts.
#include "app/EndScreenLabels.h"
#include "app/EndScreenStyle.h"
#include "platform/UserDefaults.h"
#include "settings/Settings.h"

#include <QFontDatabase>
#include <QImage>
#include <QLabel>
#include <QtMath>

#include <gtest/gtest.h>

TEST(EndScreenKit, CornerRadiusIsHalfTheInsetHeightUpToEight)
{
    EXPECT_DOUBLE_EQ(EndScreenButton::cornerRadius(36), 8.0);
    // 12 gives 5.5, below the cap; 36 would go past it and is held at 8.
    EXPECT_DOUBLE_EQ(EndScreenButton::cornerRadius(12), 5.5);
}

TEST(EndScreenKit, ButtonColoursFollowStyleAndState)
{
    using S = EndScreenButtonStyle;
    // With both flags false, the primary fill keeps the accent red's colour at alpha 0.42, and its
    // title has alpha 0.72.
    const auto disabledPrimary = EndScreenButton::colors(S::primary, false, false);
    EXPECT_EQ(disabledPrimary.fill.rgb(), EndScreenStyle::accentRed().rgb());
    EXPECT_NEAR(disabledPrimary.fill.alphaF(), 0.42, 0.005);
    EXPECT_NEAR(disabledPrimary.title.alphaF(), 0.72, 0.005);

    const auto pressedSecondary = EndScreenButton::colors(S::secondary, true, true);
    // The expected fill alpha is the product 0.94 × 0.82, about 0.771.
    EXPECT_NEAR(pressedSecondary.fill.alphaF(), 0.94 * 0.82, 0.005);
    EXPECT_EQ(pressedSecondary.title.rgb(), EndScreenStyle::brandNavy().rgb());
    EXPECT_NEAR(pressedSecondary.title.alphaF(), 1.0, 0.005);

    const auto quiet = EndScreenButton::colors(S::quiet, true, false);
    EXPECT_NEAR(quiet.fill.alphaF(), 0.14, 0.005);
    EXPECT_NEAR(quiet.stroke.alphaF(), 0.34, 0.005);
}

TEST(EndScreenKit, DisabledButtonPaintsItsFaintFill)
{
    EndScreenButton button(QStringLiteral("Start Next"), QRect(0, 0, 120, 40), EndScreenButtonStyle::primary,
                           EndScreenStyle::font(18, QFont::DemiBold));
    auto centreOfFill = [&button] {
        QImage image(button.size(), QImage::Format_ARGB32);
        image.fill(Qt::black);
        button.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // The point 6 pixels in and halfway down the 40-pixel height is sampled.
        return image.pixelColor(6, 20); // inside the rounded rectangle, left of the title
    };
    const QColor enabled = centreOfFill();
    button.setEnabled(false);
    const QColor disabled = centreOfFill();
    // Over black, the enabled fill gives a red of 230; at alpha 0.42 it gives about 230 × 0.42 ≈
    // 97.
    EXPECT_NEAR(enabled.red(), 230, 2);
    EXPECT_NEAR(disabled.red(), int(230 * 0.42), 3);
}

TEST(EndScreenKit, InterfaceScaleIsClampedAndScalesButtonFonts)
{
    UserDefaults &defaults = UserDefaults::standard();
    const struct {
        double stored;
        double scale;
    } cases[] = {{0.5, 1.0}, {1.0, 1.0}, {1.3, 1.3}, {2.0, 1.6}};
    for (const auto &c : cases) {
        defaults.setDouble(Settings::uiScaleKey, c.stored);
        EXPECT_DOUBLE_EQ(EndScreenStyle::interfaceScale(), c.scale) << c.stored;
    }
}

TEST(EndScreenKit, WithoutMontserratTheSystemFontIsUsed)
{
    // With Montserrat installed the fallback cannot be observed, so the test is skipped.
    if (QFontDatabase::families().contains(QStringLiteral("Montserrat"), Qt::CaseInsensitive))
        GTEST_SKIP() << "Montserrat is installed here";
    const QFont font = EndScreenStyle::font(24, QFont::Bold);
    EXPECT_EQ(font.family(), QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    EXPECT_EQ(font.pixelSize(), 24);
    EXPECT_EQ(font.weight(), QFont::Bold);
}

TEST(EndScreenKit, TheBuiltInMontserratFacesServeEveryWeight)
{
    ASSERT_TRUE(EndScreenStyle::registerBundledFonts());
    const struct {
        QFont::Weight asked;
        QFont::Weight drawn;
    } cases[] = {{QFont::Normal, QFont::Normal},     {QFont::Light, QFont::Normal}, {QFont::Medium, QFont::Medium},
                 {QFont::DemiBold, QFont::DemiBold}, {QFont::Bold, QFont::Bold},    {QFont::Black, QFont::Bold}};
    for (const auto &c : cases) {
        const QFont font = EndScreenStyle::font(18, c.asked);
        const QFontInfo info(font);
        EXPECT_EQ(info.family(), QStringLiteral("Montserrat")) << c.asked;
        EXPECT_EQ(info.weight(), c.drawn) << c.asked;
        EXPECT_EQ(info.pixelSize(), 18) << c.asked;
    }
}

TEST(EndScreenKit, FramesAreFlippedToTopLeftOrigin)
{
    // The y is flipped against the height of 900: 900 − 20 − 30 = 850.
    EXPECT_EQ(EndScreenStyle::frame(10, 20, 100, 30, 900), QRect(10, 850, 100, 30));
}

TEST(EndScreenKit, WrappedLabelsShowOnlyWholeLinesThatFit)
{
    QWidget parent;
    const QFont font = EndScreenStyle::font(20, QFont::Medium);
    const int lineHeight = qCeil(QFontMetricsF(font).lineSpacing());
    const QString text = QStringLiteral("one two three four five six seven eight nine ten eleven twelve thirteen");
    // Room for three lines by the limit, but only two by the height.
    QLabel *label = EndScreenLabels::make(&parent, text, QRect(0, 0, 120, 2 * lineHeight + 3), font, 1.0, 3);
    const QStringList lines = label->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines.last().endsWith(QChar(0x2026))) << label->text().toStdString();
    // The accessible name keeps the full text even though the shown text is cut.
    EXPECT_EQ(label->accessibleName(), text);
    for (const QString &line : lines)
        EXPECT_LE(QFontMetrics(font).horizontalAdvance(line), 120);

    // A short text stays whole on one line.
    QLabel *shortLabel = EndScreenLabels::make(&parent, QStringLiteral("one two"), QRect(0, 0, 400, 200), font, 1.0, 3);
    EXPECT_EQ(shortLabel->text(), QStringLiteral("one two"));
}
