/*
 * Hands a URL to xdg-open as a detached process, with all three standard streams on the null
 * device, and returns whether it could be started.
 */
#include "platform/WebBrowser.h"

#include <QProcess>
#include <QUrl>

bool WebBrowser::open(const QUrl &url)
{
    QProcess opener;
    opener.setProgram(QStringLiteral("xdg-open"));
    opener.setArguments({url.toString(QUrl::FullyEncoded)});
    opener.setStandardInputFile(QProcess::nullDevice());
    opener.setStandardOutputFile(QProcess::nullDevice());
    opener.setStandardErrorFile(QProcess::nullDevice());
    return opener.startDetached();
}
