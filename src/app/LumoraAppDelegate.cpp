#include "app/LumoraAppDelegate.h"

#include "app/LocalOpening.h"
#include "app/LumoraViewController.h"
#include "app/Panels.h"
#include "app/ScreenshotHook.h"
#include "app/WindowState.h"
#include "platform/AlertSink.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "store/RecordStore.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

namespace lumora {

namespace {

QMessageBox *messageBox(QWidget *window, const QString &title, const QString &message)
{
    // A title-only alert (the DICOM layer's) shows its title as the text: a message box's
    // title bar may be hidden, and an alert is never without words.
    auto *box = new QMessageBox(QMessageBox::Warning, title, message.isEmpty() ? title : message,
                                QMessageBox::NoButton, window);
    box->setAccessibleName(title);
    box->setAttribute(Qt::WA_DeleteOnClose);
    return box;
}

void ask(QWidget *window, const AlertSink::Question &question, AlertSink::Answer answer)
{
    QMessageBox *box = messageBox(window, question.title, question.message);
    QPushButton *yes = box->addButton(question.yes, QMessageBox::AcceptRole);
    box->addButton(question.no, QMessageBox::RejectRole);
    box->setDefaultButton(yes);
    if (!question.details.isEmpty()) {
        // What would be sent is in view from the start, not behind "Show Details...".
        auto *details = new QPlainTextEdit(question.details, box);
        details->setReadOnly(true);
        details->setAccessibleName(QStringLiteral("Details"));
        details->setLineWrapMode(QPlainTextEdit::NoWrap);
        // Most of the window, which may be as small as 640 x 600.
        if (window)
            details->setMinimumSize(window->width() * 3 / 5, window->height() * 2 / 5);
        // Between the question and its buttons, read before answering.
        auto *grid = qobject_cast<QGridLayout *>(box->layout());
        auto *buttons = box->findChild<QDialogButtonBox *>();
        if (grid && buttons) {
            grid->removeWidget(buttons);
            const int row = grid->rowCount();
            grid->addWidget(details, row, 0, 1, grid->columnCount());
            grid->addWidget(buttons, row + 1, 0, 1, grid->columnCount());
        }
    }
    QObject::connect(box, &QMessageBox::finished, box, [box, yes, answer] { answer(box->clickedButton() == yes); });
    box->open();
}

}

LumoraAppDelegate::LumoraAppDelegate() = default;
LumoraAppDelegate::~LumoraAppDelegate() { AlertSink::install({}); }

QWidget *LumoraAppDelegate::window() const { return m_viewController.get(); }

QString LumoraAppDelegate::applicationDocumentsDirectory() { return Paths::documentsDir(); }

bool LumoraAppDelegate::addSkipBackupAttributeToItemAtURL(const QString &path)
{
    return FileProtection::addSkipBackupAttribute(path);
}

void LumoraAppDelegate::prepareUserSettings()
{
    const QString path = Settings::path(Settings::File::User);
    if (QFile::exists(path)) {
        const QVariantMap dict = Settings::read(Settings::File::User);
        if (!dict.contains(keys::SortBy))
            Settings::setUser(keys::SortBy, QStringLiteral("32"));
        return;
    }
    const QVariantMap defaults = Settings::userDefaults();
    LOG(QStringLiteral("Creating UserSettings plist: %1 at path: %2"), QString::fromUtf8(PropertyList::toXml(defaults)), path);
    if (!PropertyList::save(path, defaults))
        LOG(QStringLiteral("failed to create UserSettings plist: %1"), path);
}

void LumoraAppDelegate::prepareTempFolder()
{
    const QString temp = applicationDocumentsDirectory() + QStringLiteral("/TEMP");
    if (QDir(temp).exists())
        return;
    LOG(QStringLiteral("Creating directory: %1"), temp);
    if (!QDir().mkpath(temp)) {
        LOG(QStringLiteral("failed to create directory: %1"), temp);
        return;
    }
    if (addSkipBackupAttributeToItemAtURL(temp))
        LOG(QStringLiteral("Successfully set the Do Not Backup Extended Attribute"));
    else
        LOG(QStringLiteral("Unable to set the Do Not Backup Extended Attribute"));
}

void LumoraAppDelegate::prepareFilterSettings()
{
    const QString path = Settings::path(Settings::File::Filter);
    if (QFile::exists(path))
        return;
    const QVariantMap defaults = Settings::filterDefaults();
    LOG(QStringLiteral("Creating FilterSettings plist: %1 at path: %2"), QString::fromUtf8(PropertyList::toXml(defaults)), path);
    if (!PropertyList::save(path, defaults))
        LOG(QStringLiteral("failed to create filterSettingsPath"));
}

bool LumoraAppDelegate::didFinishLaunching()
{
    prepareUserSettings();
    prepareTempFolder();
    prepareFilterSettings();
    // Without its store the application has nothing to show (main says why, then ends).
    if (!managedObjectContext())
        return false;

    // The main controller is the root of the only window.
    m_viewController = std::make_unique<LumoraViewController>(managedObjectContext());
    registerAllPanels(*m_viewController);
    installScreenshotHook(*m_viewController);
    windowstate::restore(*m_viewController);
    windowstate::show(*m_viewController);
    // Alerts of the layers below the panels (a file that does not render, a slice that cannot
    // be saved, local files that are not DICOM) and their questions (a crash report to send)
    // as message boxes over the window.
    QPointer<QWidget> window(m_viewController.get());
    AlertSink::install(
        [window](const QString &title, const QString &message, const QString &button) {
            QMessageBox *box = messageBox(window, title, message);
            box->addButton(button, QMessageBox::AcceptRole);
            box->open();
        },
        [window](const AlertSink::Question &question, AlertSink::Answer answer) { ask(window, question, std::move(answer)); });

    m_crashReporter = std::make_unique<CrashReporter>(CrashReporter::submissionAddress(), this);
    m_crashReporter->start();
    return true;
}

void LumoraAppDelegate::openLocalFiles(const QStringList &paths)
{
    if (paths.isEmpty() || !m_viewController)
        return;
    auto opening = std::make_unique<LocalOpening>();
    QString error;
    if (!opening->load(paths, &error)) {
        // The paths stay out of the log: folder names may be patient names.
        LOG(QStringLiteral("No DICOM file among %1 local paths"), paths.size());
        AlertSink::show(QStringLiteral("Cannot Open Files"), error, QStringLiteral("OK"));
        return;
    }
    // A panel showing an earlier opening goes before the store it reads.
    if (m_viewController->isOpen(LumoraViewController::Stack))
        m_viewController->closePanel(LumoraViewController::Stack);
    m_localOpening = std::move(opening);
    showLocalOpening(*m_viewController, *m_localOpening);
}

void LumoraAppDelegate::connectionOpened()
{
    if (m_viewController)
        m_viewController->setNetworkActivity(true);
}

void LumoraAppDelegate::connectionClosed()
{
    if (m_viewController)
        m_viewController->setNetworkActivity(false);
}

void LumoraAppDelegate::applicationWillResignActive() { savePendingChanges(); }
void LumoraAppDelegate::applicationWillTerminate()
{
    if (m_viewController)
        windowstate::save(*m_viewController);
    savePendingChanges();
}

RecordStore *LumoraAppDelegate::managedObjectContext()
{
    if (!m_managedObjectContext) {
        const QString path = RecordStore::defaultPath();
        QString error;
        m_managedObjectContext = RecordStore::open(path, &error);
        if (!m_managedObjectContext) {
            LOG(QStringLiteral("Unresolved error %1, %2"), error, path);
            m_storeError = error;
        }
    }
    return m_managedObjectContext.get();
}

void LumoraAppDelegate::savePendingChanges()
{
    if (!m_managedObjectContext || !m_managedObjectContext->hasChanges())
        return;
    QString error;
    if (m_managedObjectContext->save(&error))
        return;
    // The changes stay in memory and the next save writes them; ending here would lose them.
    LOG(QStringLiteral("Unresolved error %1, %2"), error, m_managedObjectContext->path());
    AlertSink::show(QStringLiteral("Changes Not Saved"),
                    QStringLiteral("Lumora could not save your latest changes (%1). They are kept and saved again at the "
                                   "next chance; free some disk space if the disk is full.")
                        .arg(error),
                    QStringLiteral("OK"));
}

}
