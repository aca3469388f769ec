// The real executable, started as a child process with its own home.
#include "settings/TimerPersistence.h"
#include "platform/UserDefaults.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <csignal>

namespace {

class ApplicationProcess : public ::testing::Test {
protected:
    QTemporaryDir home;

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        env.insert("XDG_CONFIG_HOME", home.filePath(".config"));
        env.insert("XDG_DATA_HOME", home.filePath(".local/share"));
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DBUS_SESSION_BUS_ADDRESS");
        return env;
    }
    QString databasePath() const { return home.filePath(".config/Quillfen/defaults.sqlite3"); }

    void startApplication(QProcess &app)
    {
        app.setProcessEnvironment(environment());
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        app.start(QStringLiteral(QUILLFEN_EXECUTABLE), {});
        ASSERT_TRUE(app.waitForStarted());
        // Running on with no window to close.
        EXPECT_FALSE(app.waitForFinished(1500));
        ASSERT_EQ(app.state(), QProcess::Running);
    }

    void terminate(QProcess &app, int sig)
    {
        ::kill(pid_t(app.processId()), sig);
        ASSERT_TRUE(app.waitForFinished(10000));
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), 0);
    }
};

} // namespace

TEST_F(ApplicationProcess, SignalStoresTheRunningIntervalAndTheNextLaunchRestoresIt)
{
    const QDateTime before = QDateTime::currentDateTimeUtc();
    {
        QProcess app;
        startApplication(app);
        terminate(app, SIGTERM);
    }
    double start = 0;
    {
        UserDefaults d(databasePath());
        ASSERT_GT(d.integer(TimerPersistence::remainingSecondsKey), 0);
        EXPECT_FALSE(d.boolValue(TimerPersistence::isUserPausedKey));
        start = d.doubleValue(TimerPersistence::intervalStartKey);
        EXPECT_NEAR(start, before.toMSecsSinceEpoch() / 1000.0, 5);
        // Pretend the interval began 100 seconds before the first launch.
        d.setDouble(TimerPersistence::intervalStartKey, start - 100);
    }
    for (int sig : {SIGINT, SIGHUP}) {
        QProcess app;
        startApplication(app);
        terminate(app, sig);
        UserDefaults d(databasePath());
        // The restored interval keeps its start, and its remaining time is the
        // configured 25 minutes less the whole seconds since that start.
        EXPECT_DOUBLE_EQ(d.doubleValue(TimerPersistence::intervalStartKey), start - 100);
        const qint64 elapsed = qint64(QDateTime::currentDateTimeUtc().toMSecsSinceEpoch() / 1000.0 - (start - 100));
        EXPECT_NEAR(double(d.integer(TimerPersistence::remainingSecondsKey)), double(1500 - elapsed), 4);
        EXPECT_LT(d.integer(TimerPersistence::remainingSecondsKey), 1400);
    }
}

TEST_F(ApplicationProcess, IntervalPausedByTheUserStaysPausedWithItsTime)
{
    {
        UserDefaults d(databasePath());
        d.setInteger(TimerPersistence::remainingSecondsKey, 321);
        d.setBool(TimerPersistence::isUserPausedKey, true);
        d.setDouble(TimerPersistence::intervalStartKey, 1000);
    }
    QProcess app;
    startApplication(app);
    terminate(app, SIGTERM);
    UserDefaults d(databasePath());
    EXPECT_EQ(d.integer(TimerPersistence::remainingSecondsKey), 321);
    EXPECT_TRUE(d.boolValue(TimerPersistence::isUserPausedKey));
}
