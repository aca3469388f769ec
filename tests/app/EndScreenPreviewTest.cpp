// The preview mode of the real executable, run with no display at all.
#include <QDir>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

// Each name carries its size after the first hyphen, which sizeFromName reads.
const QStringList previewFiles = {QStringLiteral("suggestion-1440x900.png"), QStringLiteral("reflection-1440x900.png"),
                                  QStringLiteral("ready-1440x900.png"), QStringLiteral("ready-1024x768.png")};

struct ProcessResult {
    // -1 stays the code when the process does not exit normally.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

class PreviewProcess : public ::testing::Test
{
protected:
    QTemporaryDir home;

    ProcessResult render(const QStringList &arguments)
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME and the XDG directories point into the temporary directory, so settings and data
        // written by the run stay inside it.
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        // No display of any kind: the mode must choose the offscreen platform itself.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.remove("QT_QPA_PLATFORM");
        QProcess process;
        process.setProcessEnvironment(env);
        // Relative output paths are resolved against this working directory, so they also land in
        // the temporary directory.
        process.setWorkingDirectory(home.path());
        process.start(QStringLiteral(QUILLFEN_EXECUTABLE), arguments);
        EXPECT_TRUE(process.waitForFinished(60000));
        ProcessResult run;
        // A crash gives -1 rather than an exit code.
        run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        run.out = process.readAllStandardOutput();
        run.err = process.readAllStandardError();
        return run;
    }

    static QSize sizeFromName(const QString &name)
    {
        // For "ready-1024x768.png": after the first hyphen comes "1024x768.png", before its first
        // dot "1024x768", which splits at 'x' into 1024 and 768.
        const QString dims = name.section(QLatin1Char('-'), 1).section(QLatin1Char('.'), 0, 0);
        return QSize(dims.section(QLatin1Char('x'), 0, 0).toInt(), dims.section(QLatin1Char('x'), 1).toInt());
    }
};

} // namespace

TEST_F(PreviewProcess, WritesTheFourScreensIntoANewNestedDirectory)
{
    const ProcessResult run = render({QStringLiteral("--render-end-screen-previews"), QStringLiteral("out/nested")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    EXPECT_EQ(run.out, QByteArray("Rendered end-screen previews to out/nested\n"));
    for (const QString &name : previewFiles) {
        const QImage image(home.filePath(QStringLiteral("out/nested/") + name));
        ASSERT_FALSE(image.isNull()) << name.toStdString();
        EXPECT_EQ(image.size(), sizeFromName(name)) << name.toStdString();
        // The navy background, the red stripe at the top.
        const QColor stripe = image.pixelColor(image.width() / 2, 2);
        // The pixel two rows from the top must be exactly (230, 57, 70), the same red as the
        // button fill test expects.
        EXPECT_EQ(stripe.rgb(), QColor(230, 57, 70).rgb()) << name.toStdString();
        const QColor corner = image.pixelColor(2, 10);
        // The corner must be dark, with more blue than red.
        EXPECT_LT(corner.red(), 60) << name.toStdString();
        EXPECT_GT(corner.blue(), corner.red()) << name.toStdString();
    }

    // An existing directory is reused and its files are replaced.
    const QString first = home.filePath(QStringLiteral("out/nested/") + previewFiles.first());
    // Cutting the file to 10 bytes leaves no valid image, so loading it afterwards proves it was
    // rewritten.
    QFile::resize(first, 10);
    const ProcessResult again = render({QStringLiteral("--render-end-screen-previews"), QStringLiteral("out/nested")});
    EXPECT_EQ(again.exitCode, 0);
    EXPECT_FALSE(QImage(first).isNull());
}

TEST_F(PreviewProcess, WithoutADirectoryItRendersIntoTheDefaultOne)
{
    const ProcessResult run = render({QStringLiteral("--render-end-screen-previews")});
    ASSERT_EQ(run.exitCode, 0) << run.err.constData();
    // The default directory is relative, so it is created under the working directory.
    EXPECT_EQ(run.out, QByteArray("Rendered end-screen previews to .build/end-screen-previews\n"));
    for (const QString &name : previewFiles)
        EXPECT_TRUE(QFile::exists(home.filePath(QStringLiteral(".build/end-screen-previews/") + name)));
}

TEST_F(PreviewProcess, ADirectoryBelowARegularFileFailsBeforeDrawing)
{
    // An empty regular file named plain means plain/out cannot be made as a directory.
    QFile file(home.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const ProcessResult run = render({QStringLiteral("--render-end-screen-previews"), QStringLiteral("plain/out")});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.isEmpty());
    EXPECT_TRUE(run.err.contains("Failed to render end-screen previews: ")) << run.err.constData();
    EXPECT_TRUE(run.err.endsWith('\n'));
    // plain must still be a regular file afterwards, not replaced by a directory.
    EXPECT_FALSE(QDir(home.filePath(QStringLiteral("plain"))).exists());
}
