#pragma once
#include "app/CrashReporter.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QWidget;

namespace lumora {

class LocalOpening;
class RecordStore;
class LumoraViewController;

// Prepares what must exist before the first panel: the settings files with their defaults,
// the "TEMP" folder, and (on first use) the record store; then shows the main window.
class LumoraAppDelegate : public QObject, public CrashReporterDelegate {
    Q_OBJECT
public:
    LumoraAppDelegate();
    ~LumoraAppDelegate() override;

    // The start sequence; false (nothing shown) when the record store cannot be opened.
    bool didFinishLaunching();
    // After the start: DICOM files or folders named on the command line (or by the desktop's
    // "open with") go to the stack viewer, outside any account; none found raises an alert.
    void openLocalFiles(const QStringList &paths);

    static QString applicationDocumentsDirectory();
    static bool addSkipBackupAttributeToItemAtURL(const QString &path);

    // Settings-file and folder steps of the start sequence, callable alone in tests.
    static void prepareUserSettings();
    static void prepareTempFolder();
    static void prepareFilterSettings();

    QWidget *window() const;
    LumoraViewController *viewController() const { return m_viewController.get(); }

    // The one record store of the application, opened on first use. A store that cannot be
    // opened is fatal ("Unresolved error %@, %@", exit status 1).
    RecordStore *managedObjectContext();
    // Why the store could not be opened (didFinishLaunching() then answered false).
    QString storeError() const { return m_storeError; }

    // Show and hide the network activity indicator while the crash reporter sends.
    void connectionOpened() override;
    void connectionClosed() override;
    CrashReporter *crashReporter() const { return m_crashReporter.get(); }

    // Going inactive or ending: save pending store changes; a failure is fatal.
    void applicationWillResignActive();
    void applicationWillTerminate();

private:
    void savePendingChanges();

    // Declared first: records in panels must not outlive their store.
    std::unique_ptr<RecordStore> m_managedObjectContext;
    QString m_storeError;   // why the store could not be opened
    std::unique_ptr<LocalOpening> m_localOpening;
    std::unique_ptr<LumoraViewController> m_viewController;
    std::unique_ptr<CrashReporter> m_crashReporter;
};

}
