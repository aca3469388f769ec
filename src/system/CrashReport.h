#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

// A report file left by the crash capture, read back on a later start.
struct CrashModule {
    QString path;
    quint64 start = 0;
    quint64 end = 0;
    // Where the file's first byte is mapped: its load address.
    quint64 base = 0;
};

struct CrashReport {
    int signal = 0;
    int code = 0;
    quint64 address = 0;
    // Who sent the signal, when it was sent (code <= 0).
    qint64 sender = 0;
    qint64 pid = 0;
    qint64 thread = 0;
    QString threadName;
    qint64 time = 0;
    QString release;
    QString session;
    // "type: what" of an exception that reached std::terminate.
    QString exception;
    quint64 pc = 0;
    QList<quint64> frames;
    QList<CrashModule> modules;

    // What a capture writes at the most; a file larger than maxBytes is not
    // one of ours, and frames and modules beyond these are left out.
    static constexpr qint64 maxBytes = 16 * 1024 * 1024;
    static constexpr int maxFrames = 256;
    static constexpr int maxModules = 1024;

    // Nothing for a file that is not a whole report.
    static std::optional<CrashReport> parse(const QByteArray &text);
    // The same from a file, read line by line within the bounds above and
    // never from anything but a plain file; why says what was wrong.
    static std::optional<CrashReport> read(const QString &path, QString *why = nullptr);
    // The frames from the faulting one outwards, without the handler's own.
    QList<quint64> crashFrames() const;
};

struct SymbolizedFrame {
    quint64 address = 0;
    QString function;
    QString module;
    QString file;
    int line = 0;
};

struct SymbolizedImage {
    QString path;
    quint64 start = 0;
    quint64 size = 0;
    QString buildId;
};

// Names the frames from the modules' symbol tables and debug information
// (libdw), read from the plain files at the paths the report names, for 10 s
// at the most.
struct SymbolizedReport {
    QList<SymbolizedFrame> frames;
    QList<SymbolizedImage> images;
};
SymbolizedReport symbolize(const CrashReport &report);

// Cuts what would identify the user from the paths that leave the machine:
// paths under the install prefix become relative to it, source paths
// relative to the source tree, anything else in the home folder or naming
// the user keeps its file name only.
class PathScrubber
{
public:
    PathScrubber(QString installPrefix, QString sourceDirectory, QString home, QString userName);
    QString scrub(const QString &path) const;

private:
    QString m_installPrefix;
    QString m_sourceDirectory;
    QString m_home;
    QString m_userName;
};

QString signalName(int signal);

// The event of the crash as the reporting server takes it.
QJsonObject crashEvent(const CrashReport &report, const SymbolizedReport &symbols, const QString &eventId,
                       const PathScrubber *scrubber, const QString &serverName);
