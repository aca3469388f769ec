#include "platform/UserDefaults.h"
#include "support/TestSupport.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>
#include <limits>
#include <thread>
#include <vector>

namespace {

class UserDefaultsTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path() const { return dir.filePath(QStringLiteral("defaults.sqlite3")); }
};

bool wholeValue(const QByteArray &value)
{
    const int bar = value.lastIndexOf('|');
    if (bar < 0)
        return false;
    const QByteArray payload = value.left(bar);
    return QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex() == value.mid(bar + 1);
}

} // namespace

TEST_F(UserDefaultsTest, EveryKindReadsBackWithItsTypeAfterReopening)
{
    const QVariantList list{qlonglong(7), QStringLiteral("seven"), 7.5, true, QByteArray("\x00\x01", 2),
                            QVariantList{qlonglong(1), qlonglong(2)}};
    {
        UserDefaults d(path());
        d.setInteger("i", std::numeric_limits<qint64>::min());
        d.setDouble("d", 0.1);
        d.setBool("b", true);
        d.setString("s", QStringLiteral("ünï\ncode"));
        d.setData("data", QByteArray("\x00\xff\x10", 3));
        d.setArray("a", list);
        d.setString("empty", QString());
    }
    UserDefaults d(path());
    EXPECT_EQ(d.integer("i"), std::numeric_limits<qint64>::min());
    EXPECT_EQ(d.kind("i"), UserDefaults::Kind::Integer);
    EXPECT_DOUBLE_EQ(d.doubleValue("d"), 0.1);
    EXPECT_EQ(d.kind("d"), UserDefaults::Kind::Double);
    EXPECT_TRUE(d.boolValue("b"));
    EXPECT_EQ(d.kind("b"), UserDefaults::Kind::Bool);
    EXPECT_EQ(d.string("s"), QStringLiteral("ünï\ncode"));
    EXPECT_EQ(d.data("data"), QByteArray("\x00\xff\x10", 3));
    EXPECT_EQ(d.array("a"), list);
    EXPECT_EQ(d.string("empty"), QString(""));
}

TEST_F(UserDefaultsTest, WrongKindReadsAsAbsent)
{
    UserDefaults d(path());
    d.setString("n", QStringLiteral("42"));
    d.setInteger("i", 42);
    d.setData("bytes", "42");
    EXPECT_EQ(d.integer("n"), 0);
    EXPECT_EQ(d.doubleValue("n"), 0);
    EXPECT_FALSE(d.boolValue("n"));
    EXPECT_FALSE(d.string("i").has_value());
    EXPECT_FALSE(d.data("i").has_value());
    EXPECT_FALSE(d.array("i").has_value());
    EXPECT_FALSE(d.string("bytes").has_value());
    EXPECT_FALSE(d.data("n").has_value());
    EXPECT_FALSE(d.string("missing").has_value());
    EXPECT_EQ(d.integer("missing"), 0);
}

TEST_F(UserDefaultsTest, NumbersReadAcrossIntegerDoubleAndBool)
{
    UserDefaults d(path());
    d.setDouble("d", 2.9);
    d.setDouble("huge", 1e300);
    d.setBool("b", true);
    d.setInteger("i", 3);
    EXPECT_EQ(d.integer("d"), 2);
    EXPECT_EQ(d.integer("huge"), std::numeric_limits<qint64>::max());
    EXPECT_EQ(d.integer("b"), 1);
    EXPECT_DOUBLE_EQ(d.doubleValue("i"), 3.0);
    EXPECT_TRUE(d.boolValue("i"));
}

TEST_F(UserDefaultsTest, RegisteredDefaultsAnswerReadsAndAreNeverWritten)
{
    {
        UserDefaults d(path());
        d.registerDefaults({{"minutes", 25}, {"scale", 1.15}, {"flag", true}});
        EXPECT_EQ(d.integer("minutes"), 25);
        EXPECT_DOUBLE_EQ(d.doubleValue("scale"), 1.15);
        EXPECT_TRUE(d.boolValue("flag"));
        d.setInteger("minutes", 60);
        EXPECT_EQ(d.integer("minutes"), 60);
        d.remove("minutes");
        EXPECT_EQ(d.integer("minutes"), 25);
    }
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("minutes"));
    EXPECT_FALSE(d.contains("scale"));
}

TEST_F(UserDefaultsTest, RemoveIsKeptAcrossReopening)
{
    {
        UserDefaults d(path());
        d.setInteger("a", 1);
        d.setInteger("b", 2);
        d.remove("a");
    }
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("a"));
    EXPECT_EQ(d.integer("b"), 2);
}

TEST_F(UserDefaultsTest, EightThreadsWritingAtOnceLoseNoWrite)
{
    constexpr int threads = 8, perThread = 250;
    {
        UserDefaults d(path());
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&d, t] {
                for (int i = 0; i < perThread; ++i) {
                    d.setInteger(QStringLiteral("t%1.k%2").arg(t).arg(i), t * 100000 + i);
                    (void)d.integer(QStringLiteral("t%1.k%2").arg((t + 1) % threads).arg(i));
                }
            });
        for (auto &w : workers)
            w.join();
    }
    UserDefaults d(path());
    for (int t = 0; t < threads; ++t)
        for (int i = 0; i < perThread; ++i)
            ASSERT_EQ(d.integer(QStringLiteral("t%1.k%2").arg(t).arg(i)), t * 100000 + i);
}

TEST_F(UserDefaultsTest, WriterKilledMidWriteLeavesWholeValues)
{
    QRandomGenerator random(20261216);
    for (int round = 0; round < 25; ++round) {
        QProcess writer;
        writer.start(QStringLiteral(USERDEFAULTS_WRITER), {path()});
        ASSERT_TRUE(writer.waitForStarted());
        ASSERT_TRUE(writer.waitForReadyRead(10000));
        QThread::msleep(5 + random.bounded(60));
        ::kill(pid_t(writer.processId()), SIGKILL);
        writer.waitForFinished();

        UserDefaults d(path());
        const qint64 counter = d.integer("counter");
        EXPECT_GE(counter, 1) << "round " << round;
        for (int key = 0; key < 64; ++key) {
            if (auto data = d.data(QStringLiteral("data.%1").arg(key))) {
                ASSERT_TRUE(wholeValue(*data)) << "round " << round << " key " << key;
            }
            if (auto text = d.string(QStringLiteral("text.%1").arg(key))) {
                ASSERT_TRUE(wholeValue(text->toLatin1())) << "round " << round << " key " << key;
            }
            if (auto array = d.array(QStringLiteral("array.%1").arg(key))) {
                ASSERT_EQ(array->size(), 3);
                const QByteArray payload = (*array)[2].toByteArray();
                EXPECT_EQ(QCryptographicHash::hash(payload, QCryptographicHash::Sha256).toHex(),
                          (*array)[1].toString().toLatin1());
            }
        }
    }
}

TEST_F(UserDefaultsTest, GarbageFileIsMovedAsideAndTheStoreStartsEmpty)
{
    {
        QFile file(path());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        QByteArray garbage(8192, 0);
        for (int i = 0; i < garbage.size(); ++i)
            garbage[i] = char((i * 7919) % 251);
        file.write(garbage);
    }
    LogCapture log;
    UserDefaults d(path());
    EXPECT_FALSE(d.contains("anything"));
    d.setInteger("after", 5);
    EXPECT_EQ(d.integer("after"), 5);
    EXPECT_TRUE(log.contains(QStringLiteral("moved it to")));

    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("defaults.sqlite3.unreadable-*")});
    ASSERT_EQ(aside.size(), 1);
    QFile kept(dir.filePath(aside.first()));
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.size(), 8192);

    UserDefaults reopened(path());
    EXPECT_EQ(reopened.integer("after"), 5);
}

TEST_F(UserDefaultsTest, UnopenableLocationKeepsValuesInMemory)
{
    QFile blocker(dir.filePath(QStringLiteral("blocker")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    LogCapture log;
    // A path under a regular file can never be created.
    UserDefaults d(dir.filePath(QStringLiteral("blocker/defaults.sqlite3")));
    d.setString("k", QStringLiteral("v"));
    EXPECT_EQ(d.string("k"), QStringLiteral("v"));
    EXPECT_TRUE(log.contains(QStringLiteral("could not be opened")));
}

TEST(UserDefaultsStandard, LivesInTheConfigFolder)
{
    EXPECT_TRUE(UserDefaults::standardDatabasePath().startsWith(qEnvironmentVariable("XDG_CONFIG_HOME")));
    EXPECT_TRUE(UserDefaults::standardDatabasePath().endsWith(QStringLiteral("/Quillfen/defaults.sqlite3")));
    UserDefaults::standard().setInteger("x", 1);
    EXPECT_TRUE(QFile::exists(UserDefaults::standardDatabasePath()));
}
