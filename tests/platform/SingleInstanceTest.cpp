#include "platform/SingleInstance.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{

// Sets XDG_RUNTIME_DIR while it lives.
class RuntimeFolder
{
public:
    explicit RuntimeFolder(const QByteArray &value) : m_old(qgetenv("XDG_RUNTIME_DIR"))
    {
        if (value.isNull())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", value);
    }
    ~RuntimeFolder() { qputenv("XDG_RUNTIME_DIR", m_old); }

private:
    QByteArray m_old;
};

} // namespace

TEST(SingleInstance, TheLockIsInTheRuntimeFolderOrElseInTheFallback)
{
    QTemporaryDir dir;
    const QString runtime = dir.filePath("runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    const QString fallback = dir.filePath("config/Quillfen");
    struct Case {
        const char *name;
        QByteArray runtimeValue;
        QString expectedFolder;
    };
    const Case cases[] = {
        {"usable runtime folder", QFile::encodeName(runtime), runtime},
        {"no runtime folder", QByteArray(), fallback},
        {"empty", QByteArray(""), fallback},
        {"relative", QByteArray("runtime"), fallback},
        {"missing", QFile::encodeName(dir.filePath("gone")), fallback},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeFolder env(c.runtimeValue);
        {
            SingleInstance first(fallback);
            EXPECT_TRUE(first.isFirst());
            EXPECT_EQ(first.lockPath(), c.expectedFolder + "/quillfen.lock");

            // flock belongs to the open file, so a second one in this process
            // meets the lock as another process would.
            SingleInstance second(fallback);
            EXPECT_FALSE(second.isFirst());
            EXPECT_EQ(second.otherProcessId(), qint64(::getpid()));
        }
        SingleInstance afterwards(fallback);
        EXPECT_TRUE(afterwards.isFirst());
    }
    EXPECT_EQ(QFileInfo(fallback).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}
