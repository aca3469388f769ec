#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <cstdlib>

// The environment of a benchmark that drives the delegate on two offscreen
// screens: a throw-away home (the delegate reads and writes the user
// defaults), no session or system bus, and Qt's own event dispatcher. Call it
// before the QApplication exists; false when the home cannot be made.
inline bool setUpOffscreenBenchEnvironment(const QTemporaryDir &home, const char *screensConfig)
{
    if (!home.isValid())
        return false;
    const QByteArray root = home.path().toUtf8();
    setenv("HOME", root.constData(), 1);
    setenv("XDG_CONFIG_HOME", (root + "/.config").constData(), 1);
    setenv("XDG_DATA_HOME", (root + "/.local/share").constData(), 1);
    setenv("XDG_CACHE_HOME", (root + "/.cache").constData(), 1);
    setenv("XDG_STATE_HOME", (root + "/.local/state").constData(), 1);
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/session", 1);
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/system", 1);
    setenv("QT_QPA_PLATFORM", (QByteArray("offscreen:configfile=") + screensConfig).constData(), 1);
    setenv("QT_NO_GLIB", "1", 1);
    return true;
}
