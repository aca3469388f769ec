#pragma once

#include <QSize>
#include <QString>

#include <stdexcept>

class QWidget;

// Draws the end screens with sample data into off-screen windows and writes
// each as a PNG file; for checking their look without waiting for a break.
namespace EndScreenPreviewRenderer
{

enum class PreviewError { missingView, couldNotCreateBitmap, couldNotEncodePNG };

// Every failure of a render: one of the three above, or a file-system error
// with its own message.
class Error : public std::runtime_error
{
public:
    explicit Error(PreviewError error);
    explicit Error(const QString &fileSystemMessage);
    bool isPreviewError() const { return m_isPreviewError; }
    PreviewError previewError() const { return m_previewError; }

private:
    bool m_isPreviewError;
    PreviewError m_previewError = PreviewError::missingView;
};

// Creates the directory with its parents, then writes the four files in order;
// the first error ends the run and leaves what was written.
void renderAll(const QString &directory);
void renderSuggestion(const QString &file);
void renderReflection(const QString &file);
void renderReady(const QSize &size, const QString &file);
void writeSnapshot(QWidget *view, const QString &file);

} // namespace EndScreenPreviewRenderer
