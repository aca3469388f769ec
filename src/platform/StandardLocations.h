#pragma once

#include <QString>

// The user's folders that the application reads and writes.
namespace StandardLocations
{

// ~/.local/share/Tallywick; not created here, its writers create it.
QString applicationSupport();
QString documents();
QString home();

// True when the executable runs from an installed layout: <prefix>/bin/<exe>
// with <prefix>/share/applications/quillfen.desktop beside it. False from a
// build tree. Stands for "the process runs from an application bundle".
bool runsFromInstalledLayout();
bool runsFromInstalledLayout(const QString &executablePath);

} // namespace StandardLocations
