/*
 * Picks the Qt platform plugin for this process before the application object exists. choose
 * decides from the environment and the command line, and prepare acts on that decision: it sets
 * QT_QPA_PLATFORM to xcb, or it reports that the Wayland session has no X11 and leaves the
 * platform to Qt.
 */
#include "platform/WaylandSession.h"

#include "platform/SystemLog.h"

#include <cstdio>
#include <unistd.h>

namespace WaylandSession
{

Platform choose(const QProcessEnvironment &environment, const QStringList &arguments)
{
    // Qt itself takes an empty QT_QPA_PLATFORM for none, and "-platform" or
    // "--platform" only with a value after it.
    bool chosen = !environment.value(QStringLiteral("QT_QPA_PLATFORM")).isEmpty();
    // The loop starts at 1 to skip the program name and stops one short of the end, so a trailing
    // "-platform" with no value does not count. For example, {"app","-platform"} has size 2, so
    // the body never runs. The loop also stops as soon as a platform is found.
    for (qsizetype i = 1; i + 1 < arguments.size() && !chosen; ++i)
        chosen = arguments.at(i) == QLatin1String("-platform") || arguments.at(i) == QLatin1String("--platform");
    const bool wayland = environment.value(QStringLiteral("XDG_SESSION_TYPE")) == QLatin1String("wayland") ||
                         !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty();
    if (chosen || !wayland)
        return Platform::asChosen;
    // Inside a Wayland session, a set DISPLAY is taken as Xwayland being available.
    return environment.value(QStringLiteral("DISPLAY")).isEmpty() ? Platform::noX11 : Platform::xcb;
}

bool prepare(int argc, char *argv[])
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    switch (choose(QProcessEnvironment::systemEnvironment(), arguments)) {
    case Platform::xcb:
        qputenv("QT_QPA_PLATFORM", "xcb");
        return true;
    case Platform::noX11: {
        const QString line = noX11Message();
        SystemLog::warning(lcSession(), line);
        // The log echoes to a terminal only.
        if (!isatty(STDERR_FILENO))
            std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
        // Nothing was set, so the caller has no variable to clear.
        return false;
    }
    case Platform::asChosen:
        break;
    }
    return false;
}

QString noX11Message()
{
    return QStringLiteral("Quillfen: this Wayland session offers no X11 (Xwayland), so the overlays and break "
                          "screens cannot cover every screen");
}

} // namespace WaylandSession
