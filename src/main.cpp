/*
 * Starts the application: parses the command line, builds the QApplication, wires its state
 * changes to LumoraAppDelegate and runs the event loop. The delegate must finish launching before
 * any files are opened; if it cannot open its record store, a message box explains why and the
 * process exits with 1 without entering the loop.
 */
#include "app/LumoraAppDelegate.h"
#include "platform/Pictures.h"

#include <QApplication>
#include <QMessageBox>
#include <QCommandLineParser>
#include <QIcon>

namespace {

// DICOM files or folders named on the command line. --help, --version and a wrong option
// end the program here, before any window, so they need no display.
QStringList parseCommandLine(int &argc, char **argv)
{
    // A core application only, so help and version output need no display; it is destroyed when
    // this function returns, before main() creates the QApplication, as Qt allows one application
    // object at a time.
    QCoreApplication probe(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Viewer of patient records and DICOM images.\n"
        "DICOM files or folders given open straight in the stack viewer, outside any account."));
    parser.addHelpOption();
    parser.addVersionOption();
    parser.addPositionalArgument(QStringLiteral("paths"), QStringLiteral("DICOM files or folders to show."),
                                 QStringLiteral("[FILE|FOLDER...]"));
    parser.process(probe);
    return parser.positionalArguments();
}

}

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(QStringLiteral("Lumora"));
    QCoreApplication::setOrganizationName(QStringLiteral("Lumora"));
    // Set before parsing so --version prints this version.
    QCoreApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));
    const QStringList paths = parseCommandLine(argc, argv);

    QApplication app(argc, argv);
    // Matches the desktop entry, so the desktop ties the window to its launcher and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral("org.lumora.Lumora"));
    QIcon icon;
    // Several sizes let the platform pick the one closest to what it draws.
    for (const char *size : {"48", "128", "256"})
        icon.addFile(lumora::Pictures::path(QStringLiteral("lumora-%1.png").arg(QLatin1String(size))));
    QApplication::setWindowIcon(icon);

    lumora::LumoraAppDelegate delegate;
    // Only the move to inactive is forwarded; becoming active again calls nothing.
    QObject::connect(&app, &QGuiApplication::applicationStateChanged, &delegate, [&delegate](Qt::ApplicationState s) {
        if (s == Qt::ApplicationInactive)
            delegate.applicationWillResignActive();
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, &delegate, &lumora::LumoraAppDelegate::applicationWillTerminate);
    if (!delegate.didFinishLaunching()) {
        QMessageBox::critical(nullptr, QStringLiteral("Lumora Cannot Start"),
                              QStringLiteral("The record store cannot be opened (%1). Check that the disk has space and "
                                             "that no other copy of Lumora is running, then start Lumora again.")
                                  .arg(delegate.storeError()));
        return 1;
    }
    // Called even when no paths were given, with an empty list.
    delegate.openLocalFiles(paths);
    return app.exec();
}
