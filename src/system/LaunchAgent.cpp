/*
 * Manages a per-user XDG autostart desktop entry that starts the application at login. install()
 * asks executableToStart() which program to run, builds the text with desktopEntry(), whose Exec
 * value is encoded by execArgument(), and writes it atomically into the autostart folder;
 * uninstall() deletes that file. followRunningCopy() reads an existing entry back through
 * programInEntry() and rewrites it only when it starts a program other than the updater's
 * installed path. Apart from the entry file, the only state is a test override for the running
 * executable's path.
 */
#include "system/LaunchAgent.h"

#include "platform/PrivateFiles.h"
#include "platform/StandardLocations.h"
#include "platform/SystemLog.h"
#include "settings/AppConfig.h"
#include "system/LogCategories.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

namespace
{

// Desktop entry Exec rules: an argument with reserved characters is quoted,
// and inside the quotes ", `, $ and \ are escaped; the value's own escaping
// then doubles every backslash, and % is written %%.
QString execArgument(const QString &path)
{
    // Any one of these characters switches to the quoted form; a path with a space gets quotes,
    // while one made only of letters, digits, slashes and dots stays bare.
    static const QString reserved = QStringLiteral(" \t\n\"'\\><~|&;$*?#()`");
    QString argument = path;
    const bool needsQuotes = std::any_of(path.begin(), path.end(), [](QChar c) { return reserved.contains(c); });
    if (needsQuotes) {
        QString quoted;
        for (QChar c : path) {
            // Inside double quotes only these four keep a special meaning, so each gets one
            // backslash: a$b becomes "a\$b".
            if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
                quoted += u'\\';
            quoted += c;
        }
        argument = u'"' + quoted + u'"';
    }
    // Applied to the whole argument after quoting, so the backslashes added above double too:
    // "a\$b" is written "a\\$b".
    argument.replace(u'\\', QStringLiteral("\\\\"));
    // A single % would start an Exec field code, so 50% is written 50%%, whether quoted or not.
    argument.replace(u'%', QStringLiteral("%%"));
    return argument;
}

// The Exec value's first argument, undoing execArgument: the value's own
// escapes, then the quoting, then %%.
QString firstExecArgument(const QString &value)
{
    QString unescaped;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value[i] == u'\\' && i + 1 < value.size()) {
            const QChar next = value[++i];
            unescaped += next == u's' ? QChar(u' ') : next == u'n' ? QChar(u'\n') : next == u't' ? QChar(u'\t') : next;
        } else {
            unescaped += value[i];
        }
    }
    QString argument;
    // Quoted form: copy up to the closing quote, dropping the backslash before each escaped
    // character; without a closing quote the rest of the value is taken.
    if (unescaped.startsWith(u'"')) {
        for (qsizetype i = 1; i < unescaped.size() && unescaped[i] != u'"'; ++i) {
            if (unescaped[i] == u'\\' && i + 1 < unescaped.size())
                ++i;
            argument += unescaped[i];
        }
    } else {
        argument = unescaped.section(u' ', 0, 0, QString::SectionSkipEmpty);
    }
    return argument.replace(QStringLiteral("%%"), QStringLiteral("%"));
}

// Equal as cleaned text, or both resolve to one existing file; a missing path has an empty
// canonical form, hence the check, so two missing paths that differ as text never count as equal.
bool samePath(const QString &a, const QString &b)
{
    if (QDir::cleanPath(a) == QDir::cleanPath(b))
        return true;
    const QString canonical = QFileInfo(a).canonicalFilePath();
    return !canonical.isEmpty() && canonical == QFileInfo(b).canonicalFilePath();
}

// Empty unless a test sets it; empty means the real application path is used.
QString s_runningExecutableForTesting;

} // namespace

namespace LaunchAgent
{

const QString &plistName()
{
    static const QString name = label + QStringLiteral(".desktop");
    return name;
}

QUrl plistURL()
{
    const QString autostart =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/autostart/");
    return QUrl::fromLocalFile(autostart + plistName());
}

bool isInstalled()
{
    return QFileInfo::exists(plistURL().toLocalFile());
}

QByteArray desktopEntry(const QString &executablePath)
{
    const QString text = QStringLiteral("[Desktop Entry]\n"
                                        "Type=Application\n"
                                        "Name=Quillfen\n"
                                        "Comment=Focus timer with breaks\n"
                                        "Exec=%1\n"
                                        "Icon=quillfen\n"
                                        "Terminal=false\n"
                                        "X-GNOME-Autostart-enabled=true\n")
                             .arg(execArgument(executablePath));
    return text.toUtf8();
}

std::optional<QString> executableToStart(const QString &runningExecutable)
{
    // Made absolute and cleaned first, so a relative or dotted spelling of the installed path
    // still matches as text.
    const QString running = QDir::cleanPath(QFileInfo(runningExecutable).absoluteFilePath());
    const QString updaters = AppConfig::installedExecutablePath();
    // This copy is the updater's installed executable when the paths match as text or, if that
    // file exists, both resolve to the same file; the path is then returned as the updater spells
    // it.
    if (running == QDir::cleanPath(updaters) ||
        (QFileInfo::exists(updaters) &&
         QFileInfo(running).canonicalFilePath() == QFileInfo(updaters).canonicalFilePath()))
        return updaters;
    // Any other copy starts itself only from an installed layout; a build tree gets nothing.
    if (StandardLocations::runsFromInstalledLayout(running))
        return running;
    return std::nullopt;
}

std::optional<QString> executableToStart()
{
    return executableToStart(s_runningExecutableForTesting.isEmpty() ? QCoreApplication::applicationFilePath()
                                                                     : s_runningExecutableForTesting);
}

void setRunningExecutableForTesting(const QString &path)
{
    s_runningExecutableForTesting = path;
}

bool install()
{
    const std::optional<QString> executable = executableToStart();
    if (!executable) {
        SystemLog::warning(lcSystem(),
                           QStringLiteral("Quillfen: failed to install LaunchAgent: this copy runs from its build "
                                          "folder, which a login cannot start; install it first"));
        return false;
    }
    const QString path = plistURL().toLocalFile();
    const QString folder = QFileInfo(path).absolutePath();
    if (!PrivateFiles::makeFolder(folder)) {
        // QDir gives no reason; errno still holds mkdir's.
        const int error = errno;
        SystemLog::warning(lcSystem(), QStringLiteral("Quillfen: failed to create LaunchAgents directory: %1: %2")
                                           .arg(folder, QString::fromLocal8Bit(std::strerror(error))));
        return false;
    }
    // QSaveFile writes a temporary file and renames it over the entry on commit, so a failure
    // midway leaves any earlier entry whole.
    QSaveFile file(path);
    if (!PrivateFiles::open(file) || file.write(desktopEntry(*executable)) < 0 || !file.commit()) {
        SystemLog::warning(lcSystem(),
                           QStringLiteral("Quillfen: failed to install LaunchAgent: ") + file.errorString());
        return false;
    }
    SystemLog::info(lcSystem(), QStringLiteral("Quillfen: LaunchAgent installed at ") + path);
    return true;
}

std::optional<QString> programInEntry(const QByteArray &entry)
{
    // Only keys in the [Desktop Entry] group count; each group header sets or clears this flag, so
    // an Exec in a later group is ignored.
    bool inMainGroup = false;
    for (const QByteArray &rawLine : entry.split('\n')) {
        const QString line = QString::fromUtf8(rawLine).trimmed();
        // The key must be Exec followed by optional spaces and '=', which rejects ExecPath and
        // localised keys such as Exec[de]; the first match wins.
        if (line.startsWith(u'['))
            inMainGroup = line == QLatin1String("[Desktop Entry]");
        else if (inMainGroup && line.startsWith(QLatin1String("Exec")) && line.mid(4).trimmed().startsWith(u'='))
            return firstExecArgument(line.mid(line.indexOf(u'=') + 1).trimmed());
    }
    return std::nullopt;
}

bool followRunningCopy()
{
    const QString updaters = AppConfig::installedExecutablePath();
    const std::optional<QString> executable = executableToStart();
    // Nothing happens unless this copy is the updater's installed one and an entry exists, so
    // other copies never rewrite it.
    if (!executable || *executable != updaters || !isInstalled())
        return false;
    QFile file(plistURL().toLocalFile());
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // Only the first 64 KiB is read; an Exec line past that counts as missing, and the entry is
    // then rewritten.
    const std::optional<QString> program = programInEntry(file.read(64 * 1024));
    file.close();
    // An entry already starting this path, under any spelling samePath accepts, is left alone.
    if (program && samePath(*program, updaters))
        return false;
    if (!install())
        return false;
    SystemLog::info(lcSystem(), QStringLiteral("Quillfen: LaunchAgent now starts %1 in place of %2")
                                    .arg(updaters, program.value_or(QStringLiteral("nothing"))));
    return true;
}

bool uninstall()
{
    const QString path = plistURL().toLocalFile();
    const QFileInfo info(path);
    // A dangling link counts as a file there too.
    if (!info.exists() && !info.isSymLink())
        return true;
    QFile file(path);
    if (!file.remove()) {
        SystemLog::warning(lcSystem(), QStringLiteral("Quillfen: failed to remove LaunchAgent: ") + file.errorString());
        return false;
    }
    SystemLog::info(lcSystem(), QStringLiteral("Quillfen: LaunchAgent removed"));
    return true;
}

} // namespace LaunchAgent
