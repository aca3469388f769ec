// What a copy does at launch for the update that started it.
#include "support/TestSupport.h"

#include "system/UpdateHandOff.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace
{

struct Shown {
    QString title;
    QString message;
};

} // namespace

// Put back after a failed update: one alert says so and why, once.
TEST(UpdateHandOff, RestoredCopyTellsWhyOnce)
{
    QTemporaryDir support;
    QFile note(support.filePath(QStringLiteral("update-rolled-back.txt")));
    ASSERT_TRUE(note.open(QIODevice::WriteOnly));
    note.write("the new version stopped 4 seconds after it started, before it came up\n");
    note.close();
    QObject context;
    QList<Shown> shown;
    const auto show = [&](const QString &title, const QString &message) { shown.append({title, message}); };
    UpdateHandOff::applicationLaunched(&context, support.path(), show);
    UpdateHandOff::applicationLaunched(&context, support.path(), show);
    ASSERT_TRUE(waitUntil([&] { return !shown.isEmpty(); }));
    QCoreApplication::processEvents();
    ASSERT_EQ(shown.size(), 1);
    EXPECT_EQ(shown.first().title, QStringLiteral("Update Rolled Back"));
    EXPECT_EQ(shown.first().message, QStringLiteral("The update was rolled back, and this version runs again: the new "
                                                    "version stopped 4 seconds after it started, before it came up."));
    EXPECT_FALSE(note.exists());
}

// Started by the swap script: the mark comes once the copy has lived a few
// seconds past its launch, and what the copy starts does not inherit it.
TEST(UpdateHandOff, StartedCopyWritesItsMarkAfterAFewSeconds)
{
    QTemporaryDir folder;
    const QString mark = folder.filePath(QStringLiteral("came-up"));
    qputenv("QUILLFEN_UPDATE_MARK", QFile::encodeName(mark));
    QObject context;
    QElapsedTimer clock;
    clock.start();
    UpdateHandOff::applicationLaunched(&context, folder.path(), {});
    EXPECT_FALSE(qEnvironmentVariableIsSet("QUILLFEN_UPDATE_MARK"));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(mark); }, 20000));
    EXPECT_GE(clock.elapsed(), UpdateHandOff::cameUpAfterMs);
    QFile written(mark);
    ASSERT_TRUE(written.open(QIODevice::ReadOnly));
    EXPECT_EQ(written.readAll().toLongLong(), QCoreApplication::applicationPid());
}
