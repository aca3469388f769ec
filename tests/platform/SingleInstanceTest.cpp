/*
 * Checks that one lock per data folder lets only one copy run. RuntimeFolder sets XDG_RUNTIME_DIR
 * for a scope. In each case a first SingleInstance takes the lock, and a second made in the same
 * process must find it taken, with this process's pid. A third, made after both are gone, gets it
 * again. Other tests put a folder or a dangling link at the lock's name, and give several folders,
 * a link to them, or folders deleted while the lock is held.
 */
#include "platform/SingleInstance.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include <unistd.h>

namespace
{

// Sets XDG_RUNTIME_DIR while it lives.
class RuntimeFolder
{
public:
    // Keeps the variable's old value, which the destructor puts back with qputenv.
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

TEST(SingleInstance, OneCopyPerDataFolderWhateverTheRuntimeFolderSays)
{
    QTemporaryDir dir;
    const QString runtime = dir.filePath("runtime");
    const QString otherRuntime = dir.filePath("other-runtime");
    ASSERT_TRUE(QDir().mkpath(runtime));
    ASSERT_TRUE(QDir().mkpath(otherRuntime));
    const QString data = dir.filePath("config/Quillfen");
    // A null QByteArray makes RuntimeFolder unset the variable. An empty, non-null one sets it to
    // the empty string, as in the fifth case.
    const QByteArray none; // no XDG_RUNTIME_DIR at all
    struct Case {
        const char *name;
        QByteArray first;
        QByteArray second;
    };
    const Case cases[] = {
        {"same runtime folder", QFile::encodeName(runtime), QFile::encodeName(runtime)},
        {"runtime folder, then none", QFile::encodeName(runtime), none},
        {"none, then a runtime folder", none, QFile::encodeName(runtime)},
        {"two runtime folders", QFile::encodeName(runtime), QFile::encodeName(otherRuntime)},
        {"empty, relative, missing", QByteArray(""), QByteArray("runtime")},
        {"missing, then /proc", QFile::encodeName(dir.filePath("gone")), QByteArray("/proc")},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        {
            // std::optional lets emplace swap the environment while first still holds the lock.
            // emplace destroys the old RuntimeFolder, putting its saved value back, before
            // building the new one.
            std::optional<RuntimeFolder> env(std::in_place, c.first);
            SingleInstance first(data);
            EXPECT_TRUE(first.isFirst());
            EXPECT_EQ(first.lockPath(), data + "/quillfen.lock");

            // flock belongs to the open file, so a second one in this process
            // meets the lock as another process would.
            env.emplace(c.second);
            SingleInstance second(data);
            EXPECT_FALSE(second.isFirst());
            // The holder is this same process, so the reported pid is our own.
            EXPECT_EQ(second.otherProcessId(), qint64(::getpid()));
        }
        // first and second have gone out of scope, so the lock is free again, whatever the runtime
        // folder now says.
        RuntimeFolder env(c.second);
        SingleInstance afterwards(data);
        EXPECT_TRUE(afterwards.isFirst());
    }
    // After all cases, the data folder gives neither group nor others read access.
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::ReadGroup), 0);
}

// A folder or a dangling link at quillfen.lock still lets the first copy through and stops the
// second.
TEST(SingleInstance, SomethingElseAtTheLockFilesNameLetsNoSecondCopyThrough)
{
    QTemporaryDir dir;
    const QString data = dir.filePath("Quillfen");
    ASSERT_TRUE(QDir().mkpath(data));
    const QString lock = data + "/quillfen.lock";
    // Only the lock beside the data.
    RuntimeFolder env{QByteArray()};
    for (const char *what : {"folder", "dangling link"}) {
        SCOPED_TRACE(what);
        QFile::remove(lock);
        QDir(lock).removeRecursively();
        if (QByteArray(what) == "folder")
            ASSERT_TRUE(QDir().mkpath(lock + "/inside"));
        else
            ASSERT_TRUE(QFile::link(dir.filePath("nowhere"), lock));
        SingleInstance first(data);
        EXPECT_TRUE(first.isFirst());
        SingleInstance second(data);
        EXPECT_FALSE(second.isFirst());
        // Known from the lock by name, where no note could be read.
        EXPECT_EQ(second.otherProcessId(), qint64(::getpid()));
    }
}

// With two folders, the lock file lies in the first one. Any access for others on the second
// folder is taken away: rwx for others here becomes none.
TEST(SingleInstance, EveryFolderIsTakenAlsoAfterItWasDeletedAndLeftOpenToOthersNoLonger)
{
    QTemporaryDir dir;
    RuntimeFolder env{QByteArray()};
    const QString config = dir.filePath("config/Quillfen");
    const QString data = dir.filePath("data/Tallywick");
    ASSERT_TRUE(QDir().mkpath(data));
    ASSERT_TRUE(QFile::setPermissions(data, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther |
                                                QFile::WriteOther | QFile::ExeOther));
    SingleInstance first({config, data});
    ASSERT_TRUE(first.isFirst());
    EXPECT_EQ(first.lockPath(), config + "/quillfen.lock");
    EXPECT_EQ(QFileInfo(data).permissions() & (QFile::ReadOther | QFile::WriteOther | QFile::ExeOther), 0);

    // Another config folder over the same data.
    EXPECT_FALSE(SingleInstance({dir.filePath("other/Quillfen"), data}).isFirst());
    // The same data through a link.
    ASSERT_TRUE(QFile::link(dir.filePath("data"), dir.filePath("data-link")));
    EXPECT_FALSE(SingleInstance(dir.filePath("data-link/Tallywick")).isFirst());
    // The folders deleted: a folder made anew at the name is still taken.
    ASSERT_TRUE(QDir(dir.filePath("config")).removeRecursively());
    ASSERT_TRUE(QDir(dir.filePath("data")).removeRecursively());
    // Even after both folders were deleted, either one alone is still taken while first lives.
    for (const QStringList &folders : {QStringList{config}, QStringList{data}}) {
        SingleInstance second(folders);
        EXPECT_FALSE(second.isFirst()) << folders.join(' ').toStdString();
        EXPECT_EQ(second.otherProcessId(), qint64(::getpid()));
    }
}
