// The process the crash report tests let crash: `lumora-crash-child KIND` starts the crash
// reporter on LUMORA_HOME and crashes in the way KIND names, each in a function of its own
// that the next start's report must name. `library` first installs the sample library, starts
// the whole application on it and opens a series in the stack viewer, then crashes as
// `segv` does.
#include "accounts/SampleDataInstaller.h"
#include "app/CrashReporter.h"
#include "app/LumoraAppDelegate.h"
#include "app/LumoraViewController.h"
#include "store/RecordStore.h"

#include <QApplication>
#include <QtGlobal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace {

[[gnu::noinline]] void crashByNullWrite()
{
    volatile int *volatile target = nullptr;
    *target = 42;
}

[[gnu::noinline]] void crashByAbort() { std::abort(); }

[[gnu::noinline]] void crashByUncaughtException() { throw std::runtime_error("nobody catches this"); }

[[gnu::noinline]] void crashByQFatal() { qFatal("the crash report test ends here"); }

int crashWithLibraryOpen()
{
    lumora::LumoraAppDelegate delegate;
    lumora::RecordStore *store = delegate.managedObjectContext();
    if (!store)
        return 3;
    lumora::SampleDataInstaller(*store).unzipSampleData();
    if (!delegate.didFinishLaunching())
        return 4;
    QString seriesId;
    for (const auto &patient : store->patients())
        for (const auto &study : patient->studies())
            for (const auto &series : study->series())
                if (seriesId.isEmpty())
                    seriesId = series->seriesId();
    if (seriesId.isEmpty() || !delegate.viewController()->openPanel(lumora::LumoraViewController::Stack, seriesId))
        return 5;
    QCoreApplication::processEvents();
    crashByNullWrite();
    return 0;
}

}

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QString kind = app.arguments().value(1);
    if (kind == QLatin1String("library"))
        return crashWithLibraryOpen();
    lumora::CrashReporter reporter(lumora::CrashReporter::submissionAddress(), nullptr);
    reporter.start();
    if (kind == QLatin1String("segv"))
        crashByNullWrite();
    else if (kind == QLatin1String("abort"))
        crashByAbort();
    else if (kind == QLatin1String("exception"))
        crashByUncaughtException();
    else if (kind == QLatin1String("qfatal"))
        crashByQFatal();
    std::fprintf(stderr, "unknown kind of crash\n");
    return 2;
}
