// The opener as a real child process: a stand-in xdg-open first on PATH that
// complains as the real one does without a browser.
#include "platform/WebBrowser.h"
#include "support/TestSupport.h"

#include <QFile>
#include <QTemporaryDir>
#include <QUrl>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

// Puts an executable script named xdg-open ahead of PATH and sends this process's own stdout and
// stderr to a file. It then opens a URL. The test checks that the script received the exact
// encoded URL and that nothing it printed on either stream reached the file.
TEST(WebBrowser, OpensTheAddressAndKeepsTheOpenersOutputOutOfOurs)
{
    QTemporaryDir dir;
    const QString record = dir.filePath("opened");
    QFile script(dir.filePath("xdg-open"));
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script writes to a .part file and then renames it, so the record only appears once
    // complete and the waitUntil never reads half a URL. Both echo lines contain the URL, so any
    // leak would put "Kq7secret" into our output.
    script.write("#!/bin/sh\n"
                 "echo \"xdg-open: no method available for opening '$1'\" >&2\n"
                 "echo \"opening $1\"\n"
                 "printf '%s' \"$1\" > \"$0.part\" && mv \"$0.part\" '" +
                 QFile::encodeName(record) + "'\n");
    script.close();
    ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    // Prepending makes the script the xdg-open that is found first; the old PATH is put back
    // before the checks.
    qputenv("PATH", QFile::encodeName(dir.path()) + ":" + path);

    // Our own standard output and error go to a file while the opener runs.
    const QByteArray ours = QFile::encodeName(dir.filePath("ours"));
    // dup2 clears close-on-exec on descriptors 1 and 2, so a child that inherits them writes into
    // this file unless open gives it other streams.
    const int caught = ::open(ours.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(caught, 0);
    const int savedOut = ::dup(STDOUT_FILENO);
    const int savedErr = ::dup(STDERR_FILENO);
    ::dup2(caught, STDOUT_FILENO);
    ::dup2(caught, STDERR_FILENO);
    const QUrl page(QStringLiteral("http://127.0.0.1:8080/board/Kq7secret"));
    const bool started = WebBrowser::open(page);
    const bool opened = waitUntil([&] { return QFile::exists(record); });
    ::dup2(savedOut, STDOUT_FILENO);
    ::dup2(savedErr, STDERR_FILENO);
    ::close(savedOut);
    ::close(savedErr);
    ::close(caught);
    qputenv("PATH", path);

    // Both results are checked only after PATH is restored, so a failed assertion cannot leave the
    // temporary directory on PATH.
    EXPECT_TRUE(started);
    ASSERT_TRUE(opened);
    QFile got(record);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(got.readAll(), page.toEncoded());
    QFile output(QString::fromLocal8Bit(ours));
    ASSERT_TRUE(output.open(QIODevice::ReadOnly));
    EXPECT_FALSE(output.readAll().contains("Kq7secret"));
}
