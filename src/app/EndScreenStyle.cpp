/*
 * Provides the end screens' colours, fonts and bottom-left frame helper, the rounded
 * EndScreenButton and the background root view. registerBundledFonts adds the four embedded
 * Montserrat faces to the font database once; font() then tries, for the requested weight, a
 * PostScript-style name, a family with a style word and the bare family, falling back to the
 * system font. EndScreenButton takes its colours from colors() and its radius from cornerRadius()
 * on every paint. Each EndScreenRootView caches its background in an image per pixel size and
 * device pixel ratio, and a shared list of live roots lets a new root take a matching image from
 * another instead of painting again.
 */
#include "app/EndScreenStyle.h"

#include "platform/SystemLog.h"
#include "settings/Settings.h"

#include <QEvent>
#include <QFontDatabase>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QResource>

#include <algorithm>
#include <cmath>

namespace
{
// The category under which the font-loading warnings are logged.
Q_LOGGING_CATEGORY(lcApp, "quillfen.app")
}

namespace EndScreenStyle
{

const QColor &brandNavy()
{
    // Built once on the first call; the reference returned stays valid for the program's lifetime.
    static const QColor color = QColor::fromRgb(29, 53, 87);
    return color;
}

const QColor &brandBlue()
{
    static const QColor color = QColor::fromRgb(69, 123, 157);
    return color;
}

const QColor &accentRed()
{
    static const QColor color = QColor::fromRgb(230, 57, 70);
    return color;
}

namespace
{

// Most specific names come first and the bare family last; any weight of Bold or above maps to the
// bold names, and every weight other than DemiBold and Medium below Bold maps to Regular.
QStringList fontNames(QFont::Weight weight)
{
    if (weight >= QFont::Bold)
        return {QStringLiteral("Montserrat-Bold"), QStringLiteral("Montserrat Bold"), QStringLiteral("Montserrat")};
    if (weight == QFont::DemiBold)
        return {QStringLiteral("Montserrat-SemiBold"), QStringLiteral("Montserrat Semibold"),
                QStringLiteral("Montserrat")};
    if (weight == QFont::Medium)
        return {QStringLiteral("Montserrat-Medium"), QStringLiteral("Montserrat Medium"), QStringLiteral("Montserrat")};
    return {QStringLiteral("Montserrat-Regular"), QStringLiteral("Montserrat Regular"), QStringLiteral("Montserrat")};
}

// The face's bytes where the executable holds them: registered from a file
// name, the font database keeps a copy of the file and every face made from
// it reads the file into a copy of its own, about 0.8 MB a face.
QByteArray bundledFontData(const QString &path)
{
    const QResource resource(path);
    // An uncompressed resource is wrapped in place by fromRawData without copying, which holds
    // because resource data lives in the executable for the program's lifetime; a compressed one
    // is unpacked into a new array.
    if (resource.compressionAlgorithm() == QResource::NoCompression && resource.data())
        return QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()), qsizetype(resource.size()));
    return resource.uncompressedData();
}

int pixelSize(double size)
{
    // Rounds to the nearest pixel and never goes below 1: 13.5 gives 14, 0.3 gives 1.
    return std::max(1, int(std::lround(size)));
}

// A name is either a family ("Montserrat", "Montserrat Bold") or a PostScript
// name, family and style joined by a hyphen ("Montserrat-Bold").
std::optional<QFont> loadFont(const QString &name, double size, QFont::Weight weight)
{
    const QStringList families = QFontDatabase::families();
    // A direct family match keeps the requested weight and lets the font database choose the face.
    if (families.contains(name, Qt::CaseInsensitive)) {
        QFont font(name);
        font.setWeight(weight);
        font.setPixelSize(pixelSize(size));
        return font;
    }
    const int hyphen = name.indexOf(QLatin1Char('-'));
    // hyphen > 0 splits only when the hyphen is not the first character; "Montserrat-SemiBold"
    // gives family "Montserrat" and style "SemiBold".
    if (hyphen > 0) {
        const QString family = name.left(hyphen);
        const QString style = name.mid(hyphen + 1);
        if (families.contains(family, Qt::CaseInsensitive) &&
            QFontDatabase::styles(family).contains(style, Qt::CaseInsensitive)) {
            // The point size 12 is only required by the call and is replaced by the pixel size;
            // the weight is whatever the named style carries, not the weight argument.
            QFont font = QFontDatabase::font(family, style, 12);
            font.setPixelSize(pixelSize(size));
            return font;
        }
    }
    return std::nullopt;
}

} // namespace

bool registerBundledFonts()
{
    // A function-local static runs this lambda once; later calls return that first result and
    // never retry a face that failed.
    static const bool loaded = [] {
        bool all = true;
        for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"}) {
            const QString path = QStringLiteral(":/quillfen/fonts/Montserrat-%1.ttf").arg(QLatin1String(face));
            // A negative id means the face was not added; the failure is logged and the remaining
            // faces are still tried.
            if (QFontDatabase::addApplicationFontFromData(bundledFontData(path)) < 0) {
                SystemLog::warning(lcApp(), QStringLiteral("Quillfen: could not load the font %1").arg(path));
                all = false;
            }
        }
        return all;
    }();
    return loaded;
}

QFont font(double size, QFont::Weight weight)
{
    // The first name that loadFont resolves wins; when none resolve, the system font gets the
    // weight and size instead.
    for (const QString &name : fontNames(weight))
        if (auto loaded = loadFont(name, size, weight))
            return *loaded;
    QFont system = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    system.setWeight(weight);
    system.setPixelSize(pixelSize(size));
    return system;
}

QFont monospacedFont(double size, QFont::Weight weight)
{
    QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    fixed.setWeight(weight);
    fixed.setPixelSize(pixelSize(size));
    return fixed;
}

double interfaceScale()
{
    return Settings::shared().uiScale();
}

QRect frame(double x, double y, double width, double height, double containerHeight)
{
    // Flips y from bottom-up to top-down: in a container 900 high, y 100 with height 50 gives a
    // top edge of 900 - 100 - 50 = 750; toRect rounds to whole pixels.
    return QRectF(x, containerHeight - y - height, width, height).toRect();
}

} // namespace EndScreenStyle

EndScreenButton::EndScreenButton(const QString &title, const QRect &frame, EndScreenButtonStyle style,
                                 const QFont &font, QWidget *parent)
    : QAbstractButton(parent), m_buttonStyle(style), m_buttonFont(font)
{
    setGeometry(frame);
    setText(title);
    setFont(font);
    // The button never takes keyboard focus, so it neither draws a focus state nor reacts to the
    // space key.
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setAccessibleName(title);
}

EndScreenButton::Colors EndScreenButton::colors(EndScreenButtonStyle style, bool enabled, bool highlighted)
{
    // k scales the fill and stroke alphas: 0.42 when disabled, 0.82 while pressed, 1 otherwise; a
    // pressed quiet button fills at 0.14 × 0.82 ≈ 0.115. The title alpha depends only on whether
    // the button is enabled.
    const double k = !enabled ? 0.42 : highlighted ? 0.82 : 1.0;
    auto withAlpha = [](QColor color, double alpha) {
        color.setAlphaF(float(alpha));
        return color;
    };
    const QColor white(Qt::white);
    const double titleAlpha = enabled ? 1.0 : 0.72;
    switch (style) {
    case EndScreenButtonStyle::primary:
        return {withAlpha(EndScreenStyle::accentRed(), k), withAlpha(white, 0.22 * k), withAlpha(white, titleAlpha)};
    case EndScreenButtonStyle::secondary:
        return {withAlpha(white, 0.94 * k), withAlpha(white, 0.34 * k),
                withAlpha(EndScreenStyle::brandNavy(), titleAlpha)};
    case EndScreenButtonStyle::quiet:
        // quiet leaves the switch and takes the shared last return, which also covers any value
        // outside the enum.
        break;
    }
    return {withAlpha(white, 0.14 * k), withAlpha(white, 0.34 * k), withAlpha(white, titleAlpha)};
}

double EndScreenButton::cornerRadius(double height)
{
    // Half the height less one, capped at 8: height 12 gives 5.5, a near-pill shape, while height
    // 40 gives 8.
    return std::min((height - 1.0) / 2.0, 8.0);
}

void EndScreenButton::paintEvent(QPaintEvent *)
{
    // Insetting by half a pixel puts the 1-pixel stroke on whole pixels instead of across two.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = cornerRadius(height());
    // isDown() is passed as highlighted, so the pressed look lasts only while the mouse holds the
    // button.
    const Colors c = colors(m_buttonStyle, isEnabled(), isDown());

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(r, radius, radius);
    painter.fillPath(path, c.fill);
    painter.setPen(QPen(c.stroke, 1.0));
    painter.drawPath(path);

    painter.setFont(m_buttonFont);
    painter.setPen(c.title);
    const QSizeF textSize = QFontMetricsF(m_buttonFont).size(Qt::TextSingleLine, text());
    QRectF textRect(QPointF(), textSize);
    // The text's single-line size is centred on the inset rectangle rather than relying on
    // alignment alone.
    textRect.moveCenter(r.center());
    painter.drawText(textRect, Qt::AlignCenter, text());
}

void EndScreenButton::changeEvent(QEvent *event)
{
    // colors() depends on isEnabled(), so a change of enabled state must repaint the button.
    if (event->type() == QEvent::EnabledChange)
        update();
    QAbstractButton::changeEvent(event);
}

namespace
{

// The roots alive, so that the screens of one size share one picture and it
// goes with the last of them.
QList<const EndScreenRootView *> &liveRoots()
{
    // Raw pointers kept in step by the constructor and destructor; prepareBackground searches them
    // for an image that fits.
    static QList<const EndScreenRootView *> roots;
    return roots;
}

} // namespace

EndScreenRootView::EndScreenRootView(const QSize &size, QWidget *parent) : QWidget(parent)
{
    liveRoots().append(this);
    resize(size);
    // paintEvent copies the whole exposed region from the cached image, so Qt need not clear the
    // area before painting.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void EndScreenRootView::paintBackground(QPainter &painter, double w, double h)
{
    using namespace EndScreenStyle;
    const QRectF all(0, 0, w, h);
    // Clipping to the view keeps every fill inside the w by h area even when the painter's device
    // is larger.
    painter.setClipRect(all);
    painter.fillRect(all, brandNavy());

    // Unit start (0.18, 1) and end (0.86, 0) with y upwards: top left to bottom right.
    QLinearGradient diagonal(0.18 * w, 0.0, 0.86 * w, h);
    QColor blue = brandBlue();
    blue.setAlphaF(0.96f);
    const QColor darkNavy =
        QColor::fromRgbF(brandNavy().redF() * 0.65f, brandNavy().greenF() * 0.65f, brandNavy().blueF() * 0.65f);
    diagonal.setColorAt(0.0, brandNavy());
    diagonal.setColorAt(0.56, blue);
    diagonal.setColorAt(1.0, darkNavy);
    painter.fillRect(all, diagonal);

    // A 5-pixel red stripe along the top edge, drawn over the gradient.
    painter.fillRect(QRectF(0, 0, w, 5), accentRed());

    const double shadeHeight = 0.42 * h;
    // The shade runs up from the bottom edge, black at alpha 0.26 fading to none at 42% of the
    // height, which is 378 pixels on a 900-high screen.
    QLinearGradient shade(0.0, h, 0.0, h - shadeHeight);
    shade.setColorAt(0.0, QColor::fromRgbF(0, 0, 0, 0.26f));
    shade.setColorAt(1.0, QColor::fromRgbF(0, 0, 0, 0));
    painter.fillRect(QRectF(0, h - shadeHeight, w, shadeHeight), shade);
}

EndScreenRootView::~EndScreenRootView()
{
    // Removing the root keeps the list from holding a dangling pointer; a copied image lives on in
    // any other root that still holds it.
    liveRoots().removeOne(this);
}

void EndScreenRootView::paintEvent(QPaintEvent *event)
{
    // Guarantees an image of the current size and ratio before any region is copied from it.
    prepareBackground();
    const qreal dpr = devicePixelRatioF();
    QPainter painter(this);
    // Source copies the image's pixels, alpha included, instead of blending them over what is
    // already there.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    for (const QRect &r : event->region())
        painter.drawImage(r, m_background, QRectF(QPointF(r.topLeft()) * dpr, QSizeF(r.size()) * dpr));
}

void EndScreenRootView::prepareBackground()
{
    const qreal dpr = devicePixelRatioF();
    const QSize pixels = (QSizeF(size()) * dpr).toSize();
    // An image fits only when both its pixel size and its device pixel ratio match this view's
    // current ones.
    const auto fits = [&](const QImage &image) {
        return image.size() == pixels && qFuzzyCompare(image.devicePixelRatio(), dpr);
    };
    if (!fits(m_background)) {
        for (const EndScreenRootView *other : std::as_const(liveRoots())) {
            if (fits(other->m_background)) {
                // Assigning the QImage shares the other root's pixel data rather than painting a
                // second copy.
                m_background = other->m_background;
                break;
            }
        }
    }
    if (!fits(m_background)) {
        // The format of a translucent window's backing store, so the copy is
        // the picture a direct paint would give.
        m_background = QImage(pixels, QImage::Format_ARGB32_Premultiplied);
        m_background.setDevicePixelRatio(dpr);
        QPainter painter(&m_background);
        paintBackground(painter, width(), height());
    }
}
