/*
 * Builds the shared fixture for update-run tests. Each test gets a scratch folder holding an
 * installed tree, a local release server and a signing key, plus AutoUpdater::Options that point
 * at all of them. The alert callback records each alert under a mutex, together with whether it
 * arrived on the main thread. The terminate callback only sets a flag, so tests poll alertsSoFar()
 * and terminated instead of blocking. publish() places the archive, digest and signature on the
 * server, runToFailure() starts a run and waits for its last alert, and expectNothingLeft() checks
 * that a run left no workspace and changed nothing installed.
 */
#pragma once

// The update run's fixture: a release site on 127.0.0.1, a signing key, an
// installed tree and the folders of one run, and the alerts it shows.
#include "UpdateTestSupport.h"
#include "support/TestSupport.h"

#include "system/AutoUpdater.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <mutex>

namespace updaterun
{

// Server path of the archive; the digest and signature paths below are derived from it by suffix,
// so all three stay in step if it changes.
inline const QString imagePath = QStringLiteral("/releases/latest/download/Quillfen-linux-x86_64.tar.gz");
inline const QString shaPath = imagePath + QStringLiteral(".sha256");
inline const QString sigPath = imagePath + QStringLiteral(".sig");
// Title of the alert that ends each failing non-silent run; runToFailure waits for the last alert
// to carry it.
inline const QString failed = QStringLiteral("Update Failed");

struct Alert {
    QString title;
    QString message;
    // Filled in by the alert callback from the thread it was called on, compared with the
    // application's main thread.
    bool onMainThread = false;
};

class UpdateRun : public ::testing::Test
{
protected:
    QTemporaryDir scratch;
    ReleaseServer server;
    SigningKey key;
    LogCapture log;
    // Built from scratch during member initialization, which follows declaration order; scratch is
    // declared first, so it already exists here.
    QString tmp = scratch.filePath(QStringLiteral("tmp"));
    QString support = scratch.filePath(QStringLiteral("support"));
    QString destination = scratch.filePath(QStringLiteral("opt/quillfen"));
    // Guards alerts, which the run may append to from another thread while the test thread reads
    // them.
    std::mutex mutex;
    QList<Alert> alerts;
    // Set only by the terminate callback, so a run that reaches hand-over flips a flag instead of
    // ending the test process.
    bool terminated = false;
    AutoUpdater::Options options;

    void SetUp() override
    {
        ASSERT_TRUE(scratch.isValid());
        QDir().mkpath(tmp);
        // The installed tree a run could replace; expectNothingLeft counts on it still holding
        // three entries afterwards.
        writeTree(destination, releaseTree(QString(), "com.tallywick.app\n"));
        options.imageURL = server.url(imagePath);
        options.shaURL = server.url(shaPath);
        options.signatureURL = server.url(sigPath);
        options.temporaryDirectory = tmp;
        options.supportDirectory = support;
        options.destination = destination;
        options.publicKey = key.publicKeyBase64();
        options.processId = QCoreApplication::applicationPid();
        // The stand-in copies that the swap script starts take this lock.
        qputenv("QUILLFEN_TEST_LOCK_FILE", scratch.filePath(QStringLiteral("quillfen.lock")).toLocal8Bit());
        options.showAlertNow = [this](const QString &title, const QString &message) {
            std::lock_guard lock(mutex);
            alerts.append({title, message, QThread::currentThread() == QCoreApplication::instance()->thread()});
        };
        options.terminate = [this] { terminated = true; };
    }

    void TearDown() override
    {
        // No run outlives its test.
        EXPECT_TRUE(waitUntil([] { return !AutoUpdater::isRunInProgress(); }, 60000));
    }

    // Publishes an archive with its digest and signature.
    void publish(const QByteArray &archive, ReleaseServer::File digest = {}, bool signature = true)
    {
        server.set(imagePath, {200, archive});
        // A null body means the caller gave no digest, so the archive's real SHA-256 is served as
        // digest, two spaces and file name; a body given by the caller is served as is.
        if (digest.body.isNull())
            digest.body = sha256Hex(archive) + "  Quillfen-linux-x86_64.tar.gz\n";
        server.set(shaPath, digest);
        // With signature false this call leaves the signature path as it was, so callers that pass
        // false set it themselves.
        if (signature)
            server.set(sigPath, {200, key.sign(archive)});
    }

    QList<Alert> alertsSoFar()
    {
        std::lock_guard lock(mutex);
        return alerts;
    }

    // Runs until the failure alert (or, silent, until the run ends). Failures
    // found before the site is asked come without "Getting latest version...".
    Alert runToFailure(bool silent = false, bool beforeTheSite = false)
    {
        AutoUpdater::updateLocal(silent, options);
        // A silent run shows no failure alert to wait for, so this waits for the run to end;
        // processEvents then lets queued main-thread events run before the test checks.
        if (silent) {
            EXPECT_TRUE(waitUntil([] { return !AutoUpdater::isRunInProgress(); }, 60000));
            QCoreApplication::processEvents();
            return {};
        }
        EXPECT_TRUE(waitUntil(
            [this] {
                const QList<Alert> all = alertsSoFar();
                return !all.isEmpty() && all.last().title == failed;
            },
            60000));
        const QList<Alert> all = alertsSoFar();
        // One alert when the run fails before asking the site, otherwise the progress alert
        // followed by the failure.
        EXPECT_EQ(all.size(), beforeTheSite ? 1 : 2);
        for (const Alert &a : all)
            EXPECT_TRUE(a.onMainThread) << a.message.toStdString();
        if (all.size() == 2 && !beforeTheSite) {
            EXPECT_EQ(all.first().title, QStringLiteral("Update Local"));
            EXPECT_EQ(all.first().message, QStringLiteral("Getting latest version..."));
        }
        EXPECT_FALSE(terminated);
        // An empty Alert when nothing was shown within the wait, so callers' message checks fail
        // rather than reading past the list.
        return all.isEmpty() ? Alert{} : all.last();
    }

    // The updater's own log lines carry this prefix; everything else captured is dropped.
    QStringList updaterLines() const { return log.lines().filter(QStringLiteral("Tallywick: ")); }

    void expectNothingLeft(const QString &context)
    {
        EXPECT_TRUE(updateWorkspaces(tmp).isEmpty()) << context.toStdString();
        // Only what the run's own download left: nothing.
        EXPECT_EQ(QDir(tmp).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList())
            << context.toStdString();
        // The installed tree is untouched.
        EXPECT_EQ(treeContents(destination).size(), 3) << context.toStdString();
        // This stored state only appears after a completed swap, so a failed run must not have
        // written it.
        EXPECT_FALSE(QFileInfo::exists(support + QStringLiteral("/current.sha256")));
    }

    // Only the alerts are cleared between cases; terminated and the server's request log carry
    // over, which is why cases compare request counts before and after.
    void reset()
    {
        std::lock_guard lock(mutex);
        alerts.clear();
    }
};

} // namespace updaterun

using updaterun::Alert;
using updaterun::failed;
using updaterun::imagePath;
using updaterun::shaPath;
using updaterun::sigPath;
using updaterun::UpdateRun;
