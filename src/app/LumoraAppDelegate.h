#pragma once
#include <QObject>
#include <QString>
#include <memory>

class QWidget;

namespace lumora {

class CrashReporter;

// Prepares what must exist before the first panel: the settings files with their defaults,
// the "TEMP" folder, and (on first use) the record store; then shows the main window.
class LumoraAppDelegate : public QObject {
    Q_OBJECT
public:
    LumoraAppDelegate();
    ~LumoraAppDelegate() override;

    // The start sequence; returns true.
    bool didFinishLaunching();

    static QString applicationDocumentsDirectory();
    static bool addSkipBackupAttributeToItemAtURL(const QString &path);

    // Settings-file and folder steps of the start sequence, callable alone in tests.
    static void prepareUserSettings();
    static void prepareTempFolder();
    static void prepareFilterSettings();

    QWidget *window() const { return m_window.get(); }

    void connectionOpened();
    void connectionClosed();

    // Going inactive or ending: save pending store changes; a failure is fatal.
    void applicationWillResignActive();
    void applicationWillTerminate();

private:
    void savePendingChanges();

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<CrashReporter> m_crashReporter;
};

}
