#include "app/CrashCapture.h"

#include "platform/ActionRing.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <atomic>
#include <csignal>
#include <cstring>
#include <exception>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <typeinfo>
#include <cxxabi.h>
#include <ucontext.h>
#include <unistd.h>

#ifndef LUMORA_VERSION
#error "LUMORA_VERSION must be defined"
#endif

namespace lumora::crashcapture {

namespace {

// Everything below is prepared by install(); the handlers only read it.
char reportPath[4096];
char partPath[4096];
char header[1024];          // version, build id and program lines
constexpr int kHiddenCount = 3;
char hidden[kHiddenCount][1024];
alignas(16) char altStack[64 * 1024];
char mapsBuffer[16 * 1024];
constexpr int kMaxFrames = 64;
std::atomic<int> claimed{0};
QtMessageHandler previousQtHandler = nullptr;
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};

// A writer of text into a file descriptor: no allocation, no stdio, no locks.
struct Out {
    int fd;
    void put(const char *s, size_t n)
    {
        while (n > 0) {
            const ssize_t w = ::write(fd, s, n);
            if (w <= 0)
                return;
            s += w;
            n -= size_t(w);
        }
    }
    void put(const char *s) { put(s, std::strlen(s)); }
    void hex(uintptr_t v)
    {
        char buf[2 + 2 * sizeof v];
        int i = sizeof buf;
        do {
            buf[--i] = "0123456789abcdef"[v & 0xF];
            v >>= 4;
        } while (v && i > 2);
        buf[--i] = 'x';
        buf[--i] = '0';
        put(buf + i, sizeof buf - size_t(i));
    }
    void dec(long v)
    {
        char buf[24];
        int i = sizeof buf;
        const bool negative = v < 0;
        unsigned long u = negative ? 0UL - (unsigned long)v : (unsigned long)v;
        do {
            buf[--i] = char('0' + u % 10);
            u /= 10;
        } while (u);
        if (negative)
            buf[--i] = '-';
        put(buf + i, sizeof buf - size_t(i));
    }
};

const char *signalName(int sig)
{
    switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    }
    return "signal";
}

bool startsWith(const char *s, size_t n, const char *prefix)
{
    const size_t p = std::strlen(prefix);
    return p > 0 && n >= p && std::memcmp(s, prefix, p) == 0 && (n == p || s[p] == '/' || prefix[p - 1] == '/');
}

// A path under a hidden folder as its last component only: a folder name may be a person's.
void putPath(Out &out, const char *path, size_t n)
{
    for (const char *prefix : hidden) {
        if (!startsWith(path, n, prefix))
            continue;
        size_t slash = n;
        while (slash > 0 && path[slash - 1] != '/')
            --slash;
        out.put(kHidden);
        out.put(path + slash, n - slash);
        return;
    }
    out.put(path, n);
}

// One line of /proc/self/maps: kept when it maps a module's code.
void mapsLine(Out &out, const char *line, size_t n)
{
    // start-end perms offset dev inode path
    int field = 0;
    size_t i = 0, permsAt = 0;
    while (i < n && field < 5) {
        while (i < n && line[i] != ' ')
            ++i;
        while (i < n && line[i] == ' ')
            ++i;
        ++field;
        if (field == 1)
            permsAt = i;
    }
    if (field < 5 || i >= n || line[i] != '/' || permsAt + 3 > n || line[permsAt + 2] != 'x')
        return;
    // The address range, the permissions and the offset, then the module's path.
    size_t head = permsAt;
    int spaces = 0;
    while (head < n && spaces < 2) {
        if (line[head] == ' ')
            ++spaces;
        ++head;
    }
    out.put(line, head);
    putPath(out, line + i, n - i);
    out.put("\n");
}

void copyModules(Out &out)
{
    const int fd = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    size_t have = 0;
    for (;;) {
        const ssize_t r = ::read(fd, mapsBuffer + have, sizeof mapsBuffer - have);
        if (r <= 0)
            break;
        have += size_t(r);
        size_t start = 0;
        for (size_t i = 0; i < have; ++i) {
            if (mapsBuffer[i] != '\n')
                continue;
            mapsLine(out, mapsBuffer + start, i - start);
            start = i + 1;
        }
        if (start == 0 && have == sizeof mapsBuffer)
            have = 0;   // a line longer than the buffer: dropped
        else {
            std::memmove(mapsBuffer, mapsBuffer + start, have - start);
            have -= start;
        }
    }
    ::close(fd);
}

// Writes the report; `reason` is the rest of the "reason:" line, `exact` the faulting
// instruction of a signal (0 when the crash is not a fault).
void writeReport(const char *reason, int sig, int code, const void *address, uintptr_t exact)
{
    void *frames[kMaxFrames];
    const int count = ::backtrace(frames, kMaxFrames);
    // The frames of the handler itself go: the crash starts at the faulting instruction.
    int first = 1;
    if (exact)
        for (int i = 0; i < count; ++i)
            if (uintptr_t(frames[i]) == exact) {
                first = i;
                break;
            }

    const int fd = ::open(partPath, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    Out out{fd};
    out.put(kFirstLine);
    out.put("\n");
    out.put(header);
    out.put("reason: ");
    out.put(reason);
    if (sig) {
        out.put(" ");
        out.put(signalName(sig));
        out.put(" (");
        out.dec(sig);
        out.put(")\ncode: ");
        out.dec(code);
        out.put("\naddress: ");
        // Only a fault has an address; a signal sent by a process (si_code <= 0) has none.
        if (code > 0)
            out.hex(uintptr_t(address));
        else
            out.put("none (sent by a process)");
    }
    out.put("\nframes:\n");
    for (int i = first; i < count; ++i) {
        // The first frame of a fault is the instruction itself; the others are return addresses.
        out.put(exact && i == first && uintptr_t(frames[i]) == exact ? "pc " : "ret ");
        out.hex(uintptr_t(frames[i]));
        out.put("\n");
    }
    out.put("modules:\n");
    copyModules(out);
    out.put("actions:\n");
    actions::Entry entries[actions::kCapacity];
    const size_t n = actions::snapshot(entries, actions::kCapacity);
    for (size_t i = 0; i < n; ++i) {
        out.put(actions::kindName(entries[i].kind));
        out.put(" ");
        out.dec(entries[i].value);
        out.put("\n");
    }
    out.put(kEndLine);
    out.put("\n");
    ::fsync(fd);
    ::close(fd);
    ::rename(partPath, reportPath);
}

bool claim()
{
    int expected = 0;
    return claimed.compare_exchange_strong(expected, 1);
}

uintptr_t faultingInstruction(void *context)
{
    const auto *uc = static_cast<const ucontext_t *>(context);
#if defined(__x86_64__)
    return uintptr_t(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return uintptr_t(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

void onSignal(int sig, siginfo_t *info, void *context)
{
    // A report already written (std::terminate and qFatal end in abort) or being written by
    // another thread: only end the process.
    if (claim())
        writeReport("signal", sig, info ? info->si_code : 0, info ? info->si_addr : nullptr, faultingInstruction(context));
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, nullptr);
    // Pending until the handler returns, then the default action: the process ends (and
    // dumps core where allowed) as it would have without us.
    ::raise(sig);
}

[[noreturn]] void onTerminate()
{
    if (claim()) {
        // The exception's type names a class of the program; its message could name a patient.
        char reason[512] = "std::terminate";
        if (const std::type_info *type = abi::__cxa_current_exception_type()) {
            std::strcpy(reason, "uncaught exception ");
            std::strncat(reason, type->name(), sizeof reason - std::strlen(reason) - 1);
        }
        writeReport(reason, 0, 0, nullptr, 0);
    }
    std::abort();
}

void onQtMessage(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (type == QtFatalMsg && claim()) {
        // The message's text stays out: it may quote what was being shown.
        char reason[512] = "qFatal";
        if (context.function) {
            std::strncat(reason, " in ", sizeof reason - std::strlen(reason) - 1);
            std::strncat(reason, context.function, sizeof reason - std::strlen(reason) - 1);
        }
        writeReport(reason, 0, 0, nullptr, 0);
    }
    if (previousQtHandler)
        previousQtHandler(type, context, message);
}

void copy(char *to, size_t size, const QByteArray &from)
{
    std::strncpy(to, from.constData(), size - 1);
    to[size - 1] = 0;
}

// The build id of the program (its NT_GNU_BUILD_ID note), as hex.
int programBuildId(dl_phdr_info *info, size_t, void *data)
{
    auto *hex = static_cast<QByteArray *>(data);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr) &ph = info->dlpi_phdr[i];
        if (ph.p_type != PT_NOTE)
            continue;
        const char *p = reinterpret_cast<const char *>(info->dlpi_addr + ph.p_vaddr);
        const char *end = p + ph.p_memsz;
        while (p + sizeof(ElfW(Nhdr)) <= end) {
            const auto *note = reinterpret_cast<const ElfW(Nhdr) *>(p);
            const char *name = p + sizeof(ElfW(Nhdr));
            const char *desc = name + ((note->n_namesz + 3) & ~3u);
            if (note->n_type == NT_GNU_BUILD_ID && note->n_namesz == 4 && std::memcmp(name, "GNU", 4) == 0) {
                *hex = QByteArray(desc, int(note->n_descsz)).toHex();
                return 1;
            }
            p = desc + ((note->n_descsz + 3) & ~3u);
        }
    }
    return 1;   // the first entry is the program; the libraries are not asked
}

}

QStringList hiddenFolders()
{
    QStringList out;
    for (const QString &folder : {QDir::homePath(), Paths::home(), Paths::documentsDir()}) {
        const QString clean = QDir::cleanPath(QDir(folder).absolutePath());
        if (clean != QStringLiteral("/") && !out.contains(clean))
            out << clean;
    }
    return out;
}

void install(const QString &folder)
{
    const QString stamp = QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString name = QStringLiteral("crash-%1-%2.crash").arg(stamp).arg(::getpid());
    copy(reportPath, sizeof reportPath, QFile::encodeName(QDir(folder).filePath(name)));
    copy(partPath, sizeof partPath, QFile::encodeName(QDir(folder).filePath(name + QStringLiteral(".part"))));

    const QStringList folders = hiddenFolders();
    for (int i = 0; i < kHiddenCount; ++i)
        copy(hidden[i], sizeof hidden[i], QFile::encodeName(folders.value(i)));

    QByteArray buildId;
    dl_iterate_phdr(programBuildId, &buildId);
    QByteArray program = QFile::encodeName(QFile::symLinkTarget(QStringLiteral("/proc/self/exe")));
    for (const char *h : hidden)
        if (startsWith(program.constData(), size_t(program.size()), h))
            program = kHidden + program.mid(program.lastIndexOf('/') + 1);
    copy(header, sizeof header,
         "version: " LUMORA_VERSION "\nbuild-id: " + (buildId.isEmpty() ? QByteArray("none") : buildId) + "\nprogram: " + program + "\n");

    // backtrace() loads the unwinder on its first call, which a signal handler must not do.
    void *prime[2];
    ::backtrace(prime, 2);

    stack_t ss{};
    ss.ss_sp = altStack;
    ss.ss_size = sizeof altStack;
    ::sigaltstack(&ss, nullptr);
    struct sigaction sa {};
    sa.sa_sigaction = onSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (int sig : kSignals)
        ::sigaction(sig, &sa, nullptr);
    claimed.store(0);

    std::set_terminate(onTerminate);
    const QtMessageHandler qtWas = qInstallMessageHandler(onQtMessage);
    if (qtWas != onQtMessage)
        previousQtHandler = qtWas;
}

}
