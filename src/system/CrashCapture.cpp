#include "system/CrashCapture.h"

#include "platform/PrivateFiles.h"

#include <QDir>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <string>
#include <typeinfo>

#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

namespace
{

constexpr int fatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int maxFrames = 256;
constexpr size_t alternateStackSize = 256 * 1024;

// Everything the handler needs is prepared here before any crash, so the
// handler itself formats numbers and copies bytes only.
char reportPath[4096];
char temporaryPath[4096];
char releaseText[256];
char sessionText[64];
// Filled by the terminate handler before it aborts.
char exceptionText[1024];
void (*writeHook)() = nullptr;

std::atomic<bool> installed{false};
std::atomic<int> handlerEntered{0};
std::atomic<bool> reportFinished{false};
std::atomic<long> writerThread{0};

void copyText(char *to, size_t size, const char *from)
{
    size_t n = std::strlen(from);
    if (n >= size)
        n = size - 1;
    std::memcpy(to, from, n);
    to[n] = '\0';
}

long currentThreadId()
{
    return syscall(SYS_gettid);
}

// Async-signal-safe writing: write(2) and hand-made number formatting.
class ReportWriter
{
public:
    explicit ReportWriter(int fd) : m_fd(fd) {}

    void text(const char *s) { bytes(s, std::strlen(s)); }
    void bytes(const char *s, size_t n)
    {
        while (n > 0) {
            const ssize_t written = ::write(m_fd, s, n);
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            s += written;
            n -= size_t(written);
        }
    }
    void decimal(long long value)
    {
        char buffer[32];
        int i = sizeof buffer;
        const bool negative = value < 0;
        unsigned long long v = negative ? 0ull - static_cast<unsigned long long>(value) : value;
        do {
            buffer[--i] = char('0' + v % 10);
            v /= 10;
        } while (v != 0);
        if (negative)
            buffer[--i] = '-';
        bytes(buffer + i, sizeof buffer - i);
    }
    void hex(unsigned long long value)
    {
        char buffer[32];
        int i = sizeof buffer;
        do {
            buffer[--i] = "0123456789abcdef"[value & 0xf];
            value >>= 4;
        } while (value != 0);
        buffer[--i] = 'x';
        buffer[--i] = '0';
        bytes(buffer + i, sizeof buffer - i);
    }
    void field(const char *name, long long value)
    {
        text(name);
        text(" ");
        decimal(value);
        text("\n");
    }
    void hexField(const char *name, unsigned long long value)
    {
        text(name);
        text(" ");
        hex(value);
        text("\n");
    }
    void textField(const char *name, const char *value)
    {
        text(name);
        text(" ");
        // One line per field: a line break in the value would start another.
        for (const char *p = value; *p; ++p)
            bytes(*p == '\n' ? " " : p, 1);
        text("\n");
    }

private:
    int m_fd;
};

unsigned long long programCounter(void *context)
{
    const auto *uc = static_cast<const ucontext_t *>(context);
    if (!uc)
        return 0;
#if defined(__x86_64__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<unsigned long long>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return uc->uc_mcontext.pc;
#else
    return 0;
#endif
}

void writeReport(int signal, const siginfo_t *info, void *context)
{
    const int fd = ::open(temporaryPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    ReportWriter out(fd);
    out.text("quillfen-crash 1\n");
    out.field("signal", signal);
    out.field("code", info ? info->si_code : 0);
    out.hexField("address", info ? reinterpret_cast<unsigned long long>(info->si_addr) : 0);
    // Sent with kill or raised: si_addr overlays the sender's pid.
    if (info && info->si_code <= 0)
        out.field("sender", info->si_pid);
    out.field("pid", ::getpid());
    out.field("thread", currentThreadId());
    char threadName[17] = {};
    if (::prctl(PR_GET_NAME, threadName, 0, 0, 0) == 0)
        out.textField("thread_name", threadName);
    struct timespec now {
    };
    ::clock_gettime(CLOCK_REALTIME, &now);
    out.field("time", now.tv_sec);
    out.textField("release", releaseText);
    out.textField("session", sessionText);
    if (exceptionText[0])
        out.textField("exception", exceptionText);
    out.hexField("pc", programCounter(context));

    if (writeHook)
        writeHook();

    // The unwinder was loaded at install time, so this allocates nothing.
    void *frames[maxFrames];
    const int count = ::backtrace(frames, maxFrames);
    for (int i = 0; i < count; ++i)
        out.hexField("frame", reinterpret_cast<unsigned long long>(frames[i]));

    // The loaded modules and their load addresses, read straight from the
    // kernel; the dynamic loader's own list would need its lock.
    out.text("maps\n");
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps >= 0) {
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(maps, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0)
                out.bytes(buffer, size_t(n));
        ::close(maps);
    }
    out.text("end\n");
    ::fsync(fd);
    ::close(fd);
    ::rename(temporaryPath, reportPath);
}

void restoreDefaultActions()
{
    struct sigaction action {
    };
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
}

void onFatalSignal(int signal, siginfo_t *info, void *context)
{
    const int saved = errno;
    if (handlerEntered.exchange(1) != 0) {
        // Another thread crashed first: give it time to finish its report.
        // A fault inside the report's own writing ends up here too (for the
        // signals that the handler does not block) and must not wait.
        if (writerThread.load() != currentThreadId()) {
            for (int i = 0; i < 200 && !reportFinished.load(); ++i) {
                struct timespec pause {
                    0, 10 * 1000 * 1000
                };
                ::nanosleep(&pause, nullptr);
            }
        }
    } else {
        writerThread.store(currentThreadId());
        writeReport(signal, info, context);
        reportFinished.store(true);
    }
    restoreDefaultActions();
    // Blocked until the handler returns; a fault re-executes and takes the
    // default action as well.
    ::raise(signal);
    errno = saved;
}

[[noreturn]] void onTerminate()
{
    std::string text = "std::terminate";
    if (const std::type_info *type = abi::__cxa_current_exception_type()) {
        int status = 0;
        char *demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        text = status == 0 && demangled ? demangled : type->name();
        std::free(demangled);
        try {
            std::rethrow_exception(std::current_exception());
        } catch (const std::exception &error) {
            text += ": ";
            text += error.what();
        } catch (...) {
        }
    }
    copyText(exceptionText, sizeof exceptionText, text.c_str());
    std::abort();
}

bool installAlternateStack()
{
    void *stack = ::mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (stack == MAP_FAILED)
        return false;
    stack_t alternate{};
    alternate.ss_sp = stack;
    alternate.ss_size = alternateStackSize;
    return ::sigaltstack(&alternate, nullptr) == 0;
}

} // namespace

namespace CrashCapture
{

bool install(const Config &config)
{
    if (installed.exchange(true))
        return false;
    if (!PrivateFiles::makeFolder(config.reportDirectory)) {
        installed = false;
        return false;
    }
    const QByteArray base =
        QDir(config.reportDirectory).filePath(config.sessionId + QStringLiteral(".crash")).toLocal8Bit();
    copyText(reportPath, sizeof reportPath, base.constData());
    copyText(temporaryPath, sizeof temporaryPath, (base + ".tmp").constData());
    copyText(releaseText, sizeof releaseText, config.release.toUtf8().constData());
    copyText(sessionText, sizeof sessionText, config.sessionId.toUtf8().constData());

    // The first backtrace() loads the unwinder, which allocates: never in
    // the handler.
    void *warmUp[4];
    ::backtrace(warmUp, 4);
    installAlternateStack();

    struct sigaction action {
    };
    action.sa_sigaction = onFatalSignal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    // A second fatal signal while the report is written kills the process
    // at once instead of coming back into the handler.
    sigemptyset(&action.sa_mask);
    for (int signal : fatalSignals)
        sigaddset(&action.sa_mask, signal);
    for (int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    std::set_terminate(onTerminate);
    return true;
}

bool isInstalled()
{
    return installed.load();
}

void setWriteHookForTesting(void (*hook)())
{
    writeHook = hook;
}

} // namespace CrashCapture
