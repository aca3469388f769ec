/*
 * Turns the text file written by the crash capture into a CrashReport, and that report into a JSON
 * event for the crash server. read opens the file with guards and feeds its lines to ReportParser,
 * which keeps header fields, frames and memory-map lines up to fixed limits. modulesFromMaps
 * reduces the map lines to one module per file. symbolize loads libdw on first use through libdw()
 * and resolves each frame to a module, function, file and line, within a time limit. crashEvent
 * combines report and symbols into the event and runs every path through an optional PathScrubber.
 */
#include "system/CrashReport.h"

#include "platform/RuntimeLibrary.h"
#include "platform/SystemLog.h"
#include "system/LogCategories.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QJsonArray>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <elfutils/libdwfl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{

// Past it the frames left keep their addresses only.
constexpr qint64 symbolizeTimeLimitMs = 10000;
// This is the buffer size read passes to readLine, which reads at most this many bytes less one
// per call, so a longer line reaches the parser in several pieces.
constexpr qint64 maxLineBytes = 64 * 1024;

// Opened for the first report symbolised, which only the crash transport
// asks for.
struct Dw {
    // Read from the loader after all lookups. When it is non-empty, symbolize uses none of the
    // pointers below and sends addresses only.
    QString error;
    // libdw's own, taken from it like the rest.
    Dwfl_Callbacks callbacks{};
    // Each pointer has the exact type of the libdw function it names, so calls through it are
    // checked against the libdw declarations.
    decltype(&::dwfl_build_id_find_elf) dwfl_build_id_find_elf = nullptr;
    decltype(&::dwfl_standard_find_debuginfo) dwfl_standard_find_debuginfo = nullptr;
    decltype(&::dwfl_offline_section_address) dwfl_offline_section_address = nullptr;
    decltype(&::dwfl_begin) dwfl_begin = nullptr;
    decltype(&::dwfl_report_begin) dwfl_report_begin = nullptr;
    decltype(&::dwfl_report_elf) dwfl_report_elf = nullptr;
    decltype(&::dwfl_report_end) dwfl_report_end = nullptr;
    decltype(&::dwfl_module_build_id) dwfl_module_build_id = nullptr;
    decltype(&::dwfl_addrmodule) dwfl_addrmodule = nullptr;
    decltype(&::dwfl_module_info) dwfl_module_info = nullptr;
    decltype(&::dwfl_module_addrname) dwfl_module_addrname = nullptr;
    decltype(&::dwfl_module_getsrc) dwfl_module_getsrc = nullptr;
    decltype(&::dwfl_lineinfo) dwfl_lineinfo = nullptr;
    decltype(&::dwfl_end) dwfl_end = nullptr;
};

// The function-local static runs the loading once per process, even with concurrent first callers.
// Every later call returns the same struct, including a failed one.
const Dw &libdw()
{
    static const Dw dw = [] {
        // elfutils has named it libdw.so.1 from its first release on.
        RuntimeLibrary library("dw", 1);
        Dw d;
        // The lookups run one after another whatever the outcome; the loader's error is read only
        // once all of them are done.
        library.resolve(d.dwfl_build_id_find_elf, "dwfl_build_id_find_elf");
        library.resolve(d.dwfl_standard_find_debuginfo, "dwfl_standard_find_debuginfo");
        library.resolve(d.dwfl_offline_section_address, "dwfl_offline_section_address");
        library.resolve(d.dwfl_begin, "dwfl_begin");
        library.resolve(d.dwfl_report_begin, "dwfl_report_begin");
        library.resolve(d.dwfl_report_elf, "dwfl_report_elf");
        library.resolve(d.dwfl_report_end, "dwfl_report_end");
        library.resolve(d.dwfl_module_build_id, "dwfl_module_build_id");
        library.resolve(d.dwfl_addrmodule, "dwfl_addrmodule");
        library.resolve(d.dwfl_module_info, "dwfl_module_info");
        library.resolve(d.dwfl_module_addrname, "dwfl_module_addrname");
        library.resolve(d.dwfl_module_getsrc, "dwfl_module_getsrc");
        library.resolve(d.dwfl_lineinfo, "dwfl_lineinfo");
        library.resolve(d.dwfl_end, "dwfl_end");
        // These are the standard find_elf, find_debuginfo and section_address callbacks for
        // offline reporting, taken from the library itself. The last field, the debuginfo path,
        // stays null.
        d.callbacks = {d.dwfl_build_id_find_elf, d.dwfl_standard_find_debuginfo, d.dwfl_offline_section_address,
                       nullptr};
        d.error = library.error();
        // This runs once, so the warning is logged at most once per process.
        if (!d.error.isEmpty())
            SystemLog::warning(
                lcCrash(),
                QStringLiteral("Quillfen: crash reporter: %1; reports are sent without symbols").arg(d.error));
        return d;
    }();
    return dw;
}

// Parses hex after a 0x prefix and decimal otherwise; any text that fails to parse becomes 0. For
// example, "0x1f" gives 31 and "abc" gives 0.
quint64 number(const QByteArray &text)
{
    bool ok = false;
    const quint64 value = text.startsWith("0x") ? text.mid(2).toULongLong(&ok, 16) : text.toULongLong(&ok, 10);
    return ok ? value : 0;
}

// Falls back to the raw name when demangling fails, for example for a plain C symbol. The buffer
// __cxa_demangle allocates is released with free.
QString demangled(const char *name)
{
    int status = 0;
    char *text = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && text ? text : name);
    std::free(text);
    return result;
}

// Lower-case hex without padding: 255 gives "0xff".
QString hexAddress(quint64 value)
{
    return QStringLiteral("0x") + QString::number(value, 16);
}

// The kernel's memory map: one module per file, at the start of the mapping
// of its first byte.
QList<CrashModule> modulesFromMaps(const QList<QByteArray> &lines)
{
    QList<CrashModule> modules;
    QHash<QString, qsizetype> index;
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // A maps line holds the range, permissions, offset, device, inode and path, for example
        // "7f00-7f10 r-xp 00000000 08:01 123 /usr/lib/x.so". Lines whose sixth field does not
        // start with '/' (anonymous or bracketed mappings) are skipped.
        if (fields.size() < 6 || !fields[5].startsWith('/'))
            continue;
        const QList<QByteArray> range = fields[0].split('-');
        if (range.size() != 2)
            continue;
        bool okStart = false, okEnd = false, okOffset = false;
        const quint64 start = range[0].toULongLong(&okStart, 16);
        const quint64 end = range[1].toULongLong(&okEnd, 16);
        const quint64 offset = fields[2].toULongLong(&okOffset, 16);
        if (!okStart || !okEnd || !okOffset)
            continue;
        // The path is the rest of the line, blanks and all.
        const QString path = QString::fromUtf8(line.mid(line.indexOf('/')).trimmed());
        // The kernel marks a mapped file that has since been unlinked this way. The path on disk
        // no longer names the mapped file, so such mappings give no module.
        if (path.endsWith(QLatin1String(" (deleted)")))
            continue;
        auto it = index.find(path);
        if (it == index.end()) {
            // A file's first mapping must start at file offset 0, where the ELF header is. A file
            // first seen at a later offset is never indexed, so all its later lines are skipped
            // too.
            if (offset != 0)
                continue;
            index.insert(path, modules.size());
            // The mapping's start is recorded both as the module's start and as its load base;
            // later mappings of the same path only raise end. For example, 1000-2000 at offset 0
            // followed by 2000-5000 at offset 1000 gives one module spanning 1000-5000 with base
            // 1000.
            modules.append(CrashModule{path, start, end, start});
        } else {
            CrashModule &module = modules[*it];
            module.end = std::max(module.end, end);
        }
    }
    return modules;
}

} // namespace

namespace
{

// Takes a report line by line, keeping no more than a capture writes.
class ReportParser
{
public:
    // False once the report has ended.
    bool take(const QByteArray &line)
    {
        // The first line must be exactly the header the capture writes. Anything else marks the
        // report invalid and stops parsing at once.
        if (m_first) {
            m_first = false;
            m_valid = line == "quillfen-crash 1";
            return m_valid;
        }
        // After "maps", every line up to "end" is a raw map line. Lines past the cap of eight per
        // allowed module are dropped, but reading goes on so that "end" is still seen.
        if (m_inMaps) {
            if (line == "end") {
                m_ended = true;
                return false;
            }
            if (m_maps.size() < CrashReport::maxModules * 8)
                m_maps.append(line);
            return true;
        }
        // The marker switches modes for the rest of the report; a header-style line after it is
        // stored as a map line.
        if (line == "maps") {
            m_inMaps = true;
            return true;
        }
        header(line);
        return true;
    }

    std::optional<CrashReport> finish()
    {
        // A report counts only when its header matched, it named a positive signal and it reached
        // "end"; a report cut off before "end" yields nothing.
        if (!m_valid || !m_sawSignal || !m_ended)
            return std::nullopt;
        m_report.modules = modulesFromMaps(m_maps);
        // Each module needs at least one kept map line, so there can be up to eight times
        // maxModules of them; the list is cut to the limit here.
        if (m_report.modules.size() > CrashReport::maxModules)
            m_report.modules.resize(CrashReport::maxModules);
        return m_report;
    }

private:
    // Splits at the first blank into key and value. Unknown keys and lines without a blank are
    // ignored. A repeated key overwrites the earlier value, except frame, which appends up to
    // maxFrames.
    void header(const QByteArray &line)
    {
        const qsizetype blank = line.indexOf(' ');
        if (blank < 0)
            return;
        const QByteArray key = line.left(blank);
        const QByteArray value = line.mid(blank + 1);
        if (key == "signal") {
            m_report.signal = int(number(value));
            // A signal of 0, or text that fails to parse, leaves m_sawSignal false, so finish
            // rejects the report.
            m_sawSignal = m_report.signal > 0;
        } else if (key == "code") {
            // Parsed as a signed int, since a code at or below zero marks a signal sent by kill or
            // raised, and number parses unsigned values only.
            m_report.code = value.toInt();
        } else if (key == "address") {
            m_report.address = number(value);
        } else if (key == "sender") {
            m_report.sender = qint64(number(value));
        } else if (key == "pid") {
            m_report.pid = qint64(number(value));
        } else if (key == "thread") {
            m_report.thread = qint64(number(value));
        } else if (key == "thread_name") {
            m_report.threadName = QString::fromUtf8(value);
        } else if (key == "time") {
            m_report.time = qint64(number(value));
        } else if (key == "release") {
            m_report.release = QString::fromUtf8(value);
        } else if (key == "session") {
            m_report.session = QString::fromUtf8(value);
        } else if (key == "exception") {
            m_report.exception = QString::fromUtf8(value);
        } else if (key == "pc") {
            m_report.pc = number(value);
        } else if (key == "frame" && m_report.frames.size() < CrashReport::maxFrames) {
            m_report.frames.append(number(value));
        }
    }

    CrashReport m_report;
    // Raw map lines are held until finish, so modules are built once, after all lines are in.
    QList<QByteArray> m_maps;
    // Parse state: m_first until the header line, m_inMaps after "maps", m_ended after "end".
    bool m_first = true;
    bool m_valid = false;
    bool m_sawSignal = false;
    bool m_inMaps = false;
    bool m_ended = false;
};

} // namespace

std::optional<CrashReport> CrashReport::parse(const QByteArray &text)
{
    ReportParser parser;
    qsizetype at = 0;
    // Using <= means the piece after the last newline is also taken, even when it is empty. at
    // then becomes size + 1 and the loop ends.
    while (at <= text.size()) {
        qsizetype next = text.indexOf('\n', at);
        if (next < 0)
            next = text.size();
        if (!parser.take(text.mid(at, next - at)))
            break;
        at = next + 1;
    }
    return parser.finish();
}

// On failure, *why (when given) receives the reason: an open error, a non-plain file, an oversize
// file or an incomplete report.
std::optional<CrashReport> CrashReport::read(const QString &path, QString *why)
{
    auto refuse = [why](const QString &reason) -> std::optional<CrashReport> {
        if (why)
            *why = reason;
        return std::nullopt;
    };
    // Not blocking: a name in the folder could be a pipe with no writer.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
    // O_NOFOLLOW makes open fail on a symbolic link, so a link in the folder is refused rather
    // than followed.
    if (fd < 0)
        return refuse(QString::fromLocal8Bit(std::strerror(errno)));
    QFile file;
    // From here on QFile owns fd and closes it on every return; only if this open fails is it
    // closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        return refuse(file.errorString());
    }
    struct stat st = {};
    // fstat examines the descriptor already opened, so the type checked is that of the file
    // actually read.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return refuse(QStringLiteral("not a plain file"));
    // Anything larger than CrashReport's maxBytes is refused before a single line is read.
    if (st.st_size > maxBytes)
        return refuse(QStringLiteral("%1 bytes, more than a report holds").arg(qint64(st.st_size)));
    ReportParser parser;
    // One buffer is reused for every readLine call; a longer line is split, and each part reaches
    // the parser as its own line.
    QByteArray buffer(maxLineBytes, Qt::Uninitialized);
    for (;;) {
        const qint64 n = file.readLine(buffer.data(), buffer.size());
        if (n <= 0)
            break;
        QByteArray line(buffer.constData(), n);
        if (line.endsWith('\n'))
            line.chop(1);
        // take returns false at "end" or on a wrong first line, and reading stops there; anything
        // after "end" is never read.
        if (!parser.take(line))
            break;
    }
    const std::optional<CrashReport> report = parser.finish();
    return report ? report : refuse(QStringLiteral("not a whole report"));
}

// The backtrace taken inside the handler begins with the handler's own frames, so everything
// before pc is cut. If pc is not among the frames, it is put in front unless it is already first.
// For example, [a, b, pc, c] gives [pc, c], and [a, b] with pc p gives [p, a, b]. With pc 0 the
// frames are returned unchanged.
QList<quint64> CrashReport::crashFrames() const
{
    const qsizetype at = pc ? frames.indexOf(pc) : -1;
    if (at >= 0)
        return frames.mid(at);
    QList<quint64> result = frames;
    if (pc && (result.isEmpty() || result.first() != pc))
        result.prepend(pc);
    return result;
}

// Without libdw, only addresses come back. Otherwise each module file is reported to libdw at its
// recorded base, and each frame is then looked up for its module, function, source file and line.
SymbolizedReport symbolize(const CrashReport &report)
{
    SymbolizedReport result;
    const Dw &dw = libdw();
    if (!dw.error.isEmpty()) {
        // As for modules without symbols: the frames keep their addresses
        // only, the images have no build id.
        for (const CrashModule &module : report.modules)
            result.images.append(SymbolizedImage{module.path, module.start, module.end - module.start, {}});
        // crashFrames supplies the order here as in the full path below, so both cases send frames
        // starting at the crash.
        for (const quint64 address : report.crashFrames()) {
            SymbolizedFrame frame;
            frame.address = address;
            result.frames.append(frame);
        }
        return result;
    }
    Dwfl *dwfl = dw.dwfl_begin(&dw.callbacks);
    // A failed session returns empty images and frames, unlike the missing-library case, which
    // still lists both.
    if (!dwfl)
        return result;
    // A report names files of its own choosing: only plain files are read,
    // and the reading stops at a deadline.
    QElapsedTimer clock;
    clock.start();
    dw.dwfl_report_begin(dwfl);
    for (const CrashModule &module : report.modules) {
        const QByteArray path = module.path.toLocal8Bit();
        Dwfl_Module *reported = nullptr;
        const int fd =
            clock.elapsed() < symbolizeTimeLimitMs ? ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
        struct stat st = {};
        if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
            // The file as it is now; an update between the crash and this
            // start would name the wrong symbols, which the build id lets
            // the server see. On success libdw owns the descriptor.
            reported = dw.dwfl_report_elf(dwfl, path.constData(), path.constData(), fd, module.base, false);
            if (!reported)
                ::close(fd);
        } else if (fd >= 0) {
            ::close(fd);
        }
        SymbolizedImage image{module.path, module.start, module.end - module.start, {}};
        const unsigned char *bits = nullptr;
        GElf_Addr vaddr = 0;
        if (reported) {
            // The build-id bytes become lower-case hex. A module that was not reported, or that
            // has no build id, keeps an empty id.
            const int length = dw.dwfl_module_build_id(reported, &bits, &vaddr);
            if (length > 0)
                image.buildId = QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(bits), length).toHex());
        }
        result.images.append(image);
    }
    // This closes the module list; the address lookups below run only after it is complete.
    dw.dwfl_report_end(dwfl, nullptr, nullptr);

    const QList<quint64> frames = report.crashFrames();
    for (qsizetype i = 0; i < frames.size(); ++i) {
        SymbolizedFrame frame;
        frame.address = frames[i];
        // Past the deadline, each remaining frame is kept with its raw address only.
        if (clock.elapsed() >= symbolizeTimeLimitMs) {
            result.frames.append(frame);
            continue;
        }
        // A return address points after its call; the call is one byte back.
        const Dwarf_Addr lookup = i == 0 ? frames[i] : frames[i] - 1;
        // Only the lookup is shifted: frame.address keeps the raw value sent to the server. For
        // example, a return address of 0x4010 is stored while 0x400f is resolved.
        if (Dwfl_Module *module = dw.dwfl_addrmodule(dwfl, lookup)) {
            const char *moduleName =
                dw.dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
            if (moduleName)
                frame.module = QString::fromLocal8Bit(moduleName);
            if (const char *name = dw.dwfl_module_addrname(module, lookup))
                frame.function = demangled(name);
            if (Dwfl_Line *line = dw.dwfl_module_getsrc(module, lookup)) {
                int lineNumber = 0;
                if (const char *file = dw.dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr)) {
                    frame.file = QString::fromLocal8Bit(file);
                    frame.line = lineNumber;
                }
            }
        }
        result.frames.append(frame);
    }
    // Ends the session and releases the modules, along with the descriptors libdw took over.
    dw.dwfl_end(dwfl);
    return result;
}

PathScrubber::PathScrubber(QString installPrefix, QString sourceDirectory, QString home, QString userName)
    : m_installPrefix(std::move(installPrefix)), m_sourceDirectory(std::move(sourceDirectory)), m_home(std::move(home)),
      m_userName(std::move(userName))
{
}

// Under the install prefix or the source directory, which are checked first, a path becomes
// relative to that folder. Under home, under /home/, or with the user name as a path component in
// any case, only the file name is kept; any other path is unchanged. For example, with prefix
// /opt/q, "/opt/q/lib/x.so" gives "lib/x.so", and "/home/user/src/a.cpp" gives "a.cpp".
QString PathScrubber::scrub(const QString &path) const
{
    if (path.isEmpty())
        return path;
    auto under = [&path](const QString &folder) {
        // A folder must be longer than one character and the path must continue at a '/' boundary.
        // So an empty folder or "/" never matches, and "/opt/qx" is not under "/opt/q".
        return folder.size() > 1 && path.startsWith(folder) &&
               (folder.endsWith(QLatin1Char('/')) || path.size() == folder.size() || path[folder.size()] == u'/');
    };
    auto relative = [&path](const QString &folder) {
        // Leading slashes are stripped, so the result is relative whether or not the folder ends
        // in '/'; the folder itself gives an empty string.
        QString rest = path.mid(folder.size());
        while (rest.startsWith(QLatin1Char('/')))
            rest.remove(0, 1);
        return rest;
    };
    if (under(m_installPrefix))
        return relative(m_installPrefix);
    if (under(m_sourceDirectory))
        return relative(m_sourceDirectory);
    // The name must equal a whole component; a name inside a longer component does not count.
    const bool namesUser =
        !m_userName.isEmpty() && path.split(QLatin1Char('/')).contains(m_userName, Qt::CaseInsensitive);
    if (under(m_home) || namesUser || path.startsWith(QLatin1String("/home/")))
        return QFileInfo(path).fileName();
    return path;
}

// Names the five signals the capture handles; any other number gives a generic name such as
// "SIG7".
QString signalName(int signal)
{
    switch (signal) {
    case SIGSEGV:
        return QStringLiteral("SIGSEGV");
    case SIGBUS:
        return QStringLiteral("SIGBUS");
    case SIGILL:
        return QStringLiteral("SIGILL");
    case SIGFPE:
        return QStringLiteral("SIGFPE");
    case SIGABRT:
        return QStringLiteral("SIGABRT");
    default:
        return QStringLiteral("SIG%1").arg(signal);
    }
}

// A null scrubber leaves every path as recorded and lets an exception's message through. With a
// scrubber, the message is replaced by a fixed text.
QJsonObject crashEvent(const CrashReport &report, const SymbolizedReport &symbols, const QString &eventId,
                       const PathScrubber *scrubber, const QString &serverName)
{
    auto clean = [scrubber](const QString &path) { return scrubber ? scrubber->scrub(path) : path; };

    // The server wants the outermost frame first.
    QJsonArray frames;
    // symbols.frames start at the crash, so walking them in reverse puts the outermost caller
    // first.
    for (auto it = symbols.frames.crbegin(); it != symbols.frames.crend(); ++it) {
        QJsonObject frame{{QStringLiteral("instruction_addr"), hexAddress(it->address)}};
        if (!it->function.isEmpty())
            frame.insert(QStringLiteral("function"), it->function);
        if (!it->module.isEmpty())
            frame.insert(QStringLiteral("package"), clean(it->module));
        // lineno is sent only together with a filename.
        if (!it->file.isEmpty()) {
            frame.insert(QStringLiteral("filename"), clean(it->file));
            frame.insert(QStringLiteral("lineno"), it->line);
        }
        frames.append(frame);
    }

    const QString name = signalName(report.signal);
    QString type = name;
    // By default the value names the fault address, for example "SIGSEGV at 0x0".
    QString value = QStringLiteral("%1 at %2").arg(name, hexAddress(report.address));
    // Sent with kill or raised (si_code <= 0): the address field holds the
    // sender, not a fault address.
    if (report.code <= 0)
        value = report.sender == report.pid ? QStringLiteral("%1 raised by the process itself").arg(name)
                                            : QStringLiteral("%1 sent by process %2").arg(name).arg(report.sender);
    QString mechanism = QStringLiteral("signalhandler");
    // An exception text captured at terminate takes over the type and value, and the mechanism
    // becomes "terminate". The part before the first ": " is the type, so "std::runtime_error:
    // disk full" gives type "std::runtime_error".
    if (!report.exception.isEmpty()) {
        const qsizetype colon = report.exception.indexOf(QLatin1String(": "));
        type = colon < 0 ? report.exception : report.exception.left(colon);
        // The message is free text: it may hold a path, a board address and
        // key or a task's title, which no scrubbing finds for sure. Only the
        // type, which names our code, leaves the machine.
        value = colon < 0 || scrubber ? QStringLiteral("uncaught exception") : report.exception.mid(colon + 2);
        mechanism = QStringLiteral("terminate");
    }
    // synthetic is true for a bare signal, whose type is only the signal name. meta always keeps
    // the raw signal number, code and name.
    const QJsonObject exception{
        {QStringLiteral("type"), type},
        {QStringLiteral("value"), value},
        {QStringLiteral("thread_id"), report.thread},
        {QStringLiteral("mechanism"),
         QJsonObject{{QStringLiteral("type"), mechanism},
                     {QStringLiteral("handled"), false},
                     {QStringLiteral("synthetic"), report.exception.isEmpty()},
                     {QStringLiteral("meta"),
                      QJsonObject{{QStringLiteral("signal"), QJsonObject{{QStringLiteral("number"), report.signal},
                                                                         {QStringLiteral("code"), report.code},
                                                                         {QStringLiteral("name"), name}}}}}}},
        {QStringLiteral("stacktrace"), QJsonObject{{QStringLiteral("frames"), frames}}},
    };

    QJsonArray images;
    // Every image is sent with its start, its size and, when found, its build id as code_id, so
    // frame addresses can be matched to binaries.
    for (const SymbolizedImage &image : symbols.images) {
        QJsonObject entry{{QStringLiteral("type"), QStringLiteral("elf")},
                          {QStringLiteral("code_file"), clean(image.path)},
                          {QStringLiteral("image_addr"), hexAddress(image.start)},
                          {QStringLiteral("image_size"), qint64(image.size)}};
        if (!image.buildId.isEmpty())
            entry.insert(QStringLiteral("code_id"), image.buildId);
        images.append(entry);
    }

    // The timestamp is the capture's whole seconds since the epoch. threads lists only the crashed
    // thread, marked as current.
    QJsonObject event{
        {QStringLiteral("event_id"), eventId},
        {QStringLiteral("timestamp"), double(report.time)},
        {QStringLiteral("platform"), QStringLiteral("native")},
        {QStringLiteral("level"), QStringLiteral("fatal")},
        {QStringLiteral("release"), report.release},
        {QStringLiteral("environment"), QStringLiteral("production")},
        {QStringLiteral("exception"), QJsonObject{{QStringLiteral("values"), QJsonArray{exception}}}},
        {QStringLiteral("threads"),
         QJsonObject{{QStringLiteral("values"), QJsonArray{QJsonObject{{QStringLiteral("id"), report.thread},
                                                                       {QStringLiteral("name"), report.threadName},
                                                                       {QStringLiteral("crashed"), true},
                                                                       {QStringLiteral("current"), true}}}}}},
        {QStringLiteral("debug_meta"), QJsonObject{{QStringLiteral("images"), images}}},
        {QStringLiteral("contexts"),
         QJsonObject{{QStringLiteral("os"), QJsonObject{{QStringLiteral("name"), QStringLiteral("Linux")}}}}},
    };
    // When empty, the server name is left out entirely rather than sent blank.
    if (!serverName.isEmpty())
        event.insert(QStringLiteral("server_name"), serverName);
    return event;
}
