/*
 * Finds the user's data, documents and home folders through QStandardPaths, and tells a run from
 * an installed layout apart from one in a build tree by what lies around the executable.
 */
#include "platform/StandardLocations.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

QString StandardLocations::applicationSupport()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + QStringLiteral("/Tallywick");
}

QString StandardLocations::documents()
{
    return QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
}

QString StandardLocations::home()
{
    return QStandardPaths::writableLocation(QStandardPaths::HomeLocation);
}

bool StandardLocations::runsFromInstalledLayout()
{
    return runsFromInstalledLayout(QCoreApplication::applicationFilePath());
}

bool StandardLocations::runsFromInstalledLayout(const QString &executablePath)
{
    const QFileInfo exe(executablePath);
    // An empty path, or one that is not a regular file (a missing path, a folder), counts as not
    // installed, so no prefix is derived from it.
    if (executablePath.isEmpty() || !exe.isFile())
        return false;
    QDir dir = exe.absoluteDir();
    // For /usr/bin/app the parent must be named bin, and cdUp() leaves dir at /usr, under which
    // share/applications is looked for.
    if (dir.dirName() != QLatin1String("bin") || !dir.cdUp())
        return false;
    return QFileInfo::exists(dir.filePath(QStringLiteral("share/applications/quillfen.desktop")));
}
