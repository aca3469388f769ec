/*
 * Renders each end screen with fixed sample data into an off-screen frameless window and saves its
 * content view as a PNG file. renderAll creates the directory and calls the three render functions
 * for four files. Each of them builds a CycleState, a handler whose callbacks do nothing, and the
 * screen from BreakScreens, then hands the window's content view to writeSnapshot. writeSnapshot
 * paints the view into a transparent image, encodes the PNG in memory first and only then writes
 * it through QSaveFile. Every failure is thrown as Error, carrying either a PreviewError or a
 * file-system message.
 */
#include "app/EndScreenPreviewRenderer.h"

#include "app/BreakScreens.h"
#include "platform/gui/KeyableWindow.h"
#include "records/WorkdayTaskStore.h"

#include <QBuffer>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QPainter>
#include <QSaveFile>
#include <QWidget>

#include <memory>

namespace EndScreenPreviewRenderer
{

namespace
{

// Gives the runtime_error text for each PreviewError; couldNotEncodePNG leaves the switch and
// takes the shared last return, which also covers a value outside the enum.
const char *describe(PreviewError error)
{
    switch (error) {
    case PreviewError::missingView:
        return "missingView: the window has no content view to draw";
    case PreviewError::couldNotCreateBitmap:
        return "couldNotCreateBitmap: no bitmap to draw the view into";
    case PreviewError::couldNotEncodePNG:
        break;
    }
    return "couldNotEncodePNG: the bitmap could not be encoded as PNG";
}

// Off the visible desktop, never shown on a display.
std::unique_ptr<KeyableWindow> previewWindow(const QSize &size)
{
    auto window = std::make_unique<KeyableWindow>();
    window->setAttribute(Qt::WA_TranslucentBackground);
    // The far negative origin puts the window outside any screen's area; the size given becomes
    // the size of the snapshot.
    window->setGeometry(QRect(QPoint(-10000, -10000), size));
    return window;
}

// A preview's controls do nothing.
BreakScreens::Handler ignoring(QObject *context)
{
    // The window is the handler's context, and all three callbacks are empty, so a request or
    // button press on a preview's controls has no effect.
    return {context, [](BreakScreens::Request) {}, [](QAbstractButton *) {}, [](QAbstractButton *) {}};
}

} // namespace

// Only this constructor sets m_isPreviewError, so previewError() carries meaning only when
// isPreviewError() answers true.
Error::Error(PreviewError error) : std::runtime_error(describe(error)), m_isPreviewError(true), m_previewError(error) {}

// m_previewError keeps its default of missingView here; callers must check isPreviewError() before
// reading it.
Error::Error(const QString &fileSystemMessage)
    : std::runtime_error(fileSystemMessage.toStdString()), m_isPreviewError(false)
{
}

void renderAll(const QString &directory)
{
    const QFileInfo info(directory);
    // Either a failed mkpath or a path that is not a directory becomes a file-system Error that
    // names the path.
    if (!QDir().mkpath(directory) || !info.isDir())
        throw Error(QStringLiteral("Could not create the directory “%1”.").arg(directory));
    const QDir dir(directory);
    renderSuggestion(dir.filePath(QStringLiteral("suggestion-1440x900.png")));
    renderReflection(dir.filePath(QStringLiteral("reflection-1440x900.png")));
    renderReady(QSize(1440, 900), dir.filePath(QStringLiteral("ready-1440x900.png")));
    renderReady(QSize(1024, 768), dir.filePath(QStringLiteral("ready-1024x768.png")));
}

void renderSuggestion(const QString &file)
{
    CycleState shown;
    shown.currentSuggestion =
        QStringLiteral("Stand up, stretch your shoulders, and reset your eyes before the next deep work interval.");
    // The countdown shows a full, untouched break.
    shown.breakRemainingSeconds = CycleState::breakDurationSeconds;
    auto window = previewWindow(QSize(1440, 900));
    BreakScreens::Controls controls;
    window->setContentView(BreakScreens::suggestion(window->size(), true, shown, ignoring(window.get()), controls));
    writeSnapshot(window->contentView(), file);
}

void renderReflection(const QString &file)
{
    CycleState shown;
    shown.currentSuggestion = QStringLiteral("Cleared the support inbox and documented the board repair intake flow");
    shown.breakRemainingSeconds = 212;
    auto window = previewWindow(QSize(1440, 900));
    BreakScreens::Controls controls;
    window->setContentView(BreakScreens::reflection(window->size(), true, shown, ignoring(window.get()), controls));
    writeSnapshot(window->contentView(), file);
}

void renderReady(const QSize &size, const QString &file)
{
    CycleState shown;
    shown.breakRemainingSeconds = 0;
    // The ready previews take today's completed and open tasks from the shared store, so their
    // content depends on the store's data when they run rather than on fixed samples.
    const WorkdayTaskStore &tasks = WorkdayTaskStore::shared();
    const BreakScreens::ReadyContent content{tasks.completedToday(), tasks.openTasks(), std::nullopt, std::nullopt,
                                             QString()};
    auto window = previewWindow(size);
    BreakScreens::Controls controls;
    window->setContentView(BreakScreens::ready(window->size(), true, shown, content, ignoring(window.get()), controls));
    writeSnapshot(window->contentView(), file);
}

void writeSnapshot(QWidget *view, const QString &file)
{
    if (!view)
        throw Error(PreviewError::missingView);
    // The window is never shown, so the style is applied here before rendering.
    view->ensurePolished();
    // The image is sized in logical pixels with no device pixel ratio, so a 1440x900 window gives
    // a 1440x900 file.
    QImage image(view->size(), QImage::Format_ARGB32_Premultiplied);
    if (image.isNull())
        throw Error(PreviewError::couldNotCreateBitmap);
    // A new QImage holds undefined pixels; clearing it keeps any area the widgets leave unpainted
    // transparent in the PNG.
    image.fill(Qt::transparent);
    // The flags leave out DrawWindowBackground, so only what the view and its children paint
    // themselves lands in the image.
    view->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);

    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // Encoding goes into memory first, so an encoding failure never touches the target file.
    if (!image.save(&buffer, "PNG"))
        throw Error(PreviewError::couldNotEncodePNG);

    QSaveFile out(file);
    // QSaveFile replaces the target only on a successful commit, so a failed open, short write or
    // commit leaves any earlier file as it was; the thrown message includes the device's error
    // string.
    if (!out.open(QIODevice::WriteOnly) || out.write(png) != png.size() || !out.commit())
        throw Error(QStringLiteral("Could not write “%1”: %2").arg(file, out.errorString()));
}

} // namespace EndScreenPreviewRenderer
