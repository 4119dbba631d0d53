#include "app/CrashReporter.h"

#include "platform/Log.h"
#include "platform/Paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace lumora {

namespace {
// Prepared before any crash: a signal handler may only use async-signal-safe calls.
char reportPath[4096];

void onFatalSignal(int sig)
{
    const int fd = ::open(reportPath, O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd >= 0) {
        const char *text = "Lumora crashed with signal ";
        [[maybe_unused]] auto r = ::write(fd, text, std::strlen(text));
        char num[8];
        int n = 0, s = sig;
        char rev[8];
        do { rev[n++] = char('0' + s % 10); s /= 10; } while (s && n < 7);
        for (int i = 0; i < n; ++i)
            num[i] = rev[n - 1 - i];
        num[n++] = '\n';
        r = ::write(fd, num, size_t(n));
        ::close(fd);
    }
    std::signal(sig, SIG_DFL);
    std::raise(sig);
}
}

CrashReporter::CrashReporter(QString submissionAddress) : m_address(std::move(submissionAddress)) {}

QString CrashReporter::reportsDir() { return Paths::libraryDir() + QStringLiteral("/CrashReports"); }

void CrashReporter::start()
{
    QDir dir(reportsDir());
    dir.mkpath(QStringLiteral("."));
    const QStringList pending = dir.entryList({QStringLiteral("*.crash")}, QDir::Files);
    if (!pending.isEmpty())
        LOG(QStringLiteral("Found %1 crash report(s) from an earlier run in %2"), pending.size(), dir.path());

    const QByteArray path = QFile::encodeName(
        dir.filePath(QStringLiteral("crash-%1.crash").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss")))));
    std::strncpy(reportPath, path.constData(), sizeof(reportPath) - 1);
    for (int sig : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS})
        std::signal(sig, onFatalSignal);
}

}
