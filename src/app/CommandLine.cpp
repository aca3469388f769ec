/*
 * Parses the command line before any application object exists and checks whether an X11 or
 * Wayland display can be had. parse registers the program's own options together with Qt's own
 * options, which are hidden from help, so that Qt's options pass through for the application
 * object to read. It then settles on one Action and the text to print. missingGraphicalSession
 * takes the platform list from a -platform argument, or else from QT_QPA_PLATFORM. It answers with
 * a message only when the list is empty or names only xcb or wayland platforms, and no display is
 * named. unreachableGraphicalSession builds the matching message for a display that is named but
 * fails. Both messages begin with sessionNeeded.
 */
#include "app/CommandLine.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace CommandLine
{

namespace
{

const QString sessionNeeded = QStringLiteral("Quillfen needs a graphical session (X11 or Wayland)");

// Qt reads these itself once the application object exists: with a value
// ("-platform xcb", "-style=fusion") or without one.
const QStringList qtOptionsWithValue = {
    QStringLiteral("platform"),
    QStringLiteral("platformpluginpath"),
    QStringLiteral("platformtheme"),
    QStringLiteral("plugin"),
    QStringLiteral("qwindowgeometry"),
    QStringLiteral("qwindowicon"),
    QStringLiteral("qwindowtitle"),
    QStringLiteral("geometry"),
    QStringLiteral("title"),
    QStringLiteral("icon"),
    QStringLiteral("name"),
    QStringLiteral("display"),
    QStringLiteral("session"),
    QStringLiteral("style"),
    QStringLiteral("stylesheet"),
    QStringLiteral("qmljsdebugger"),
};
const QStringList qtFlags = {QStringLiteral("reverse"), QStringLiteral("widgetcount"), QStringLiteral("nograb"),
                             QStringLiteral("dograb"), QStringLiteral("sync")};

void addQtOptions(QCommandLineParser &parser)
{
    for (const QString &name : qtOptionsWithValue) {
        // Declared as taking a value, so the parser consumes the following word ("-platform xcb")
        // instead of reporting it as a positional argument.
        QCommandLineOption option(name, QString(), QStringLiteral("value"));
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
    for (const QString &name : qtFlags) {
        // Registered as flags without a value; an unregistered Qt option would make parse() fail
        // as unknown.
        QCommandLineOption option(name);
        option.setFlags(QCommandLineOption::HiddenFromHelp);
        parser.addOption(option);
    }
}

// The value of "-name value", "--name value" or "-name=value", as Qt reads it.
QString qtOptionValue(const QStringList &arguments, const QString &name)
{
    // Starts at 1 to skip the program path.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString argument = arguments.at(i);
        // "--platform" becomes "-platform", so both spellings are compared alike.
        if (argument.startsWith(QLatin1String("--")))
            argument.remove(0, 1);
        // A bare "-platform" as the last argument has no value and is passed over.
        if (argument == u'-' + name && i + 1 < arguments.size())
            return arguments.at(i + 1);
        // mid(name.size() + 2) skips the dash, the name and '=': "-platform=xcb" gives "xcb"; the
        // first matching argument wins.
        if (argument.startsWith(u'-' + name + u'='))
            return argument.mid(name.size() + 2);
    }
    return {};
}

} // namespace

Request parse(const QStringList &arguments, const QString &version)
{
    QCommandLineParser parser;
    // Qt's own options are words after one dash ("-platform").
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setApplicationDescription(
        QStringLiteral("A focus timer in the tray: it counts a work interval down, pulses the screen edges as it "
                       "ends and takes over every screen for a five-minute break."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption versionOption({QStringLiteral("v"), QStringLiteral("version")},
                                           QStringLiteral("Show the version and exit."));
    // Read before the parser runs (its directory is optional, which the
    // parser cannot express); listed here for the help.
    const QCommandLineOption previews(QStringLiteral("render-end-screen-previews"),
                                      QStringLiteral("Render the end screens as PNG files into <directory> (by "
                                                     "default .build/end-screen-previews) and exit."),
                                      QStringLiteral("directory"));
    parser.addOption(help);
    parser.addOption(versionOption);
    parser.addOption(previews);
    addQtOptions(parser);

    // An empty list falls back to the default name; otherwise only the file name is kept, so
    // "/usr/bin/tool" gives "tool".
    const QString program = arguments.isEmpty() ? QStringLiteral("quillfen") : QFileInfo(arguments.first()).fileName();
    // Without an application object the parser cannot name the program.
    const QString usage = parser.helpText().replace(QLatin1String("<executable_name>"), program);
    // Fails on an unknown option or on a value-taking option without its value; the error line is
    // followed by a blank line and the usage.
    if (!parser.parse(arguments))
        return {Action::usageError, program + QStringLiteral(": ") + parser.errorText() + u'\n' + u'\n' + usage};
    // Checked in this order: with both -h and -v given, help wins.
    if (parser.isSet(help))
        return {Action::help, usage};
    if (parser.isSet(versionOption))
        return {Action::version, QStringLiteral("Quillfen %1\n").arg(version)};
    // Any positional argument is refused; only the first one is named in the message.
    if (!parser.positionalArguments().isEmpty())
        return {Action::usageError, QStringLiteral("%1: Unexpected argument '%2'.\n\n%3")
                                        .arg(program, parser.positionalArguments().first(), usage)};
    return {Action::run, {}};
}

std::optional<QString> missingGraphicalSession(const QProcessEnvironment &environment, const QStringList &arguments)
{
    // A -platform argument takes precedence over the environment variable.
    QString platforms = qtOptionValue(arguments, QStringLiteral("platform"));
    if (platforms.isEmpty())
        platforms = environment.value(QStringLiteral("QT_QPA_PLATFORM"));
    // "name:options;name:options": the first that loads is taken. Only X11
    // and Wayland need a display; another platform is Qt's to try.
    for (const QString &entry : platforms.split(u';', Qt::SkipEmptyParts)) {
        // Only the part before ':' counts: "wayland-egl:opts" gives "wayland-egl", which the
        // startsWith test accepts.
        const QString name = entry.section(u':', 0, 0).trimmed();
        // One platform in the list that needs no display ends the check with nothing to report.
        if (name != QLatin1String("xcb") && !name.startsWith(QLatin1String("wayland")))
            return std::nullopt;
    }
    // Any one of the three is enough; a -display argument counts even when neither variable is
    // set.
    if (!environment.value(QStringLiteral("DISPLAY")).isEmpty() ||
        !environment.value(QStringLiteral("WAYLAND_DISPLAY")).isEmpty() ||
        !qtOptionValue(arguments, QStringLiteral("display")).isEmpty())
        return std::nullopt;
    return sessionNeeded + QStringLiteral("; none was found: DISPLAY and WAYLAND_DISPLAY are not set.");
}

QString unreachableGraphicalSession(const QString &reason)
{
    // Without a reason the sentence ends at "reached."; otherwise the reason is appended trimmed,
    // e.g. without its trailing newline.
    if (reason.isEmpty())
        return sessionNeeded + QStringLiteral("; none could be reached.");
    return sessionNeeded + QStringLiteral("; none could be reached: ") + reason.trimmed();
}

} // namespace CommandLine
