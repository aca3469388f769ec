#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// The Qt platform a start takes in a Wayland session. There a window can
// neither put itself on a screen of its choice nor stay above the others, so
// the overlays and break screens would not cover every screen; through
// Xwayland, as an X11 client, they do.
namespace WaylandSession
{

enum class Platform {
    // Not a Wayland session, or the user chose a platform.
    asChosen,
    // A Wayland session that offers X11 (DISPLAY is set): run on xcb.
    xcb,
    // A Wayland session without X11: left to Qt, and said.
    noX11,
};

Platform choose(const QProcessEnvironment &environment, const QStringList &arguments);

// Before the application object exists: chooses for this process, sets
// QT_QPA_PLATFORM for xcb, or writes the no-X11 line to the log and standard
// error. True when it set QT_QPA_PLATFORM; the caller clears it again once
// the application exists, so that the programs it starts choose their own.
bool prepare(int argc, char *argv[]);

QString noX11Message();

} // namespace WaylandSession
