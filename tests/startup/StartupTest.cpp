// The start sequence's files: settings defaults, the "SortBy" migration, "TEMP".
#include "app/LumoraAppDelegate.h"
#include "app/LumoraViewController.h"
#include "platform/AlertSink.h"
#include "store/RecordStore.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "TestSupport.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <gtest/gtest.h>

#include <SQLiteCpp/SQLiteCpp.h>

using namespace lumora;

namespace {
// Runs only the three file steps, without opening the record store, so each test sees just the
// settings files and the TEMP folder they produce.
void runFileSteps()
{
    LumoraAppDelegate::prepareUserSettings();
    LumoraAppDelegate::prepareTempFolder();
    LumoraAppDelegate::prepareFilterSettings();
}
}

TEST(Startup, FirstStartWritesExactDefaultsAndExcludedTemp)
{
    // The capture is made before the steps run so that their log lines are recorded and can be
    // checked below.
    Log::Capture log;
    runFileSteps();

    const auto user = PropertyList::load(Paths::libraryDir() + "/UserSettings.plist");
    ASSERT_TRUE(user.has_value());
    // Every user default is stored as a string, numbers and the "NO" flags included, which the
    // loop after the comparison checks key by key.
    const QVariantMap expectedUser{
        {"LastSearch", ""}, {"SelectedRecord", ""}, {"SelectedSource", "All Record Sources"},
        {"SelectedAccount", "All Record Sources"}, {"MaxNumStudies", "100"}, {"MaxDiskStorage", "100"},
        {"OutOfSpace", "NO"}, {"DownloadPaused", "NO"}, {"SortBy", "32"}};
    EXPECT_EQ(*user, expectedUser);
    for (const QVariant &v : *user)
        EXPECT_EQ(v.typeId(), QMetaType::QString);

    // The filter file holds exactly four keys, and unlike the user settings, FiltersEnabled is a
    // real boolean set to false.
    const auto filter = PropertyList::load(Paths::libraryDir() + "/FilterSettings.plist");
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->size(), 4);
    EXPECT_EQ(filter->value("FiltersEnabled").typeId(), QMetaType::Bool);
    EXPECT_FALSE(filter->value("FiltersEnabled").toBool());
    EXPECT_EQ(filter->value("DateRange").toString(), "Anytime");
    EXPECT_EQ(filter->value("Modalities").toString(), "Any");
    EXPECT_EQ(filter->value("BodyPart").toString(), "Any");

    // TEMP sits under the documents folder and must exist and carry both the skip-backup attribute
    // and the Linux backup marks.
    const QString temp = Paths::documentsDir() + "/TEMP";
    EXPECT_TRUE(QDir(temp).exists());
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(temp));
    // The marks Linux backup tools honour, beside it.
    EXPECT_TRUE(FileProtection::isExcludedFromBackup(temp));
    EXPECT_TRUE(QFileInfo(temp + "/CACHEDIR.TAG").isFile());
    EXPECT_TRUE(log.contains("Creating UserSettings plist: "));
    EXPECT_TRUE(log.contains("Creating directory: " + temp));
    EXPECT_TRUE(log.contains("Successfully set the Do Not Backup Extended Attribute"));
    EXPECT_TRUE(log.contains("Creating FilterSettings plist: "));
}

TEST(Startup, OlderUserSettingsGainSortByAndKeepEverythingElse)
{
    // An older file without "SortBy" and with an unknown key "Extra": the migration adds only
    // "SortBy" as "32" and leaves the rest, such as "250", untouched.
    const QVariantMap old{{"LastSearch", "smith"}, {"MaxNumStudies", "250"}, {"Extra", "kept"}};
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::User), old));
    runFileSteps();
    QVariantMap expected = old;
    expected.insert("SortBy", "32");
    EXPECT_EQ(Settings::read(Settings::File::User), expected);
}

TEST(Startup, ExistingFilesAreNeverReset)
{
    // "SortBy" is already present, so no migration applies; the filter file has only two of its
    // four keys and is still left as it is.
    const QVariantMap user{{"SortBy", "34"}, {"LastSearch", "x"}};
    const QVariantMap filter{{"FiltersEnabled", true}, {"DateRange", "Within 1 Year"}};
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::User), user));
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::Filter), filter));
    Log::Capture log;
    runFileSteps();
    // A second run checks that repeated starts leave both files unchanged.
    runFileSteps();
    EXPECT_EQ(Settings::read(Settings::File::User), user);
    EXPECT_EQ(Settings::read(Settings::File::Filter), filter);
    EXPECT_FALSE(log.contains("Creating UserSettings plist"));
    EXPECT_FALSE(log.contains("Creating FilterSettings plist"));
}

// A store that cannot be opened does not end the process: the start reports it, and the
// program says why before it ends.
TEST(Startup, AStoreThatCannotBeOpenedIsReportedNotFatal)
{
    // A folder where the store file should be.
    ASSERT_TRUE(QDir().mkpath(RecordStore::defaultPath()));
    // A folder at the store path makes the open fail, so launch returns false, records an error
    // message and creates no view controller.
    LumoraAppDelegate delegate;
    EXPECT_FALSE(delegate.didFinishLaunching());
    EXPECT_FALSE(delegate.storeError().isEmpty());
    EXPECT_FALSE(delegate.viewController());
}

// A save that fails when the application goes inactive (a lock held too long, a full disk)
// keeps the change, tells the user and goes on; the next save writes it.
TEST(Startup, AFailedSaveIsToldAndKeptNotFatal)
{
    QStringList alerts;
    // Alerts are collected by title instead of shown; the sink is reset below because this lambda
    // refers to a local list.
    AlertSink::install([&](const QString &title, const QString &, const QString &) { alerts << title; });
    LumoraAppDelegate delegate;
    RecordStore *store = delegate.managedObjectContext();
    ASSERT_TRUE(store);
    // A short busy timeout makes the blocked save fail quickly instead of waiting on the lock.
    store->setBusyTimeout(50);
    {
        // A second connection holds an exclusive lock, so the store cannot commit while this block
        // runs.
        SQLite::Database other(QFile::encodeName(store->path()).toStdString(), SQLite::OPEN_READWRITE);
        other.exec("BEGIN EXCLUSIVE");
        store->insertNew<RecentSearch>()->setKeywords(QStringLiteral("kept"));
        delegate.applicationWillResignActive();
        EXPECT_EQ(alerts, QStringList{"Changes Not Saved"});
        EXPECT_TRUE(store->hasChanges());
        other.exec("ROLLBACK");
    }
    // Once the rollback frees the lock, the pending change is saved with no further alert.
    delegate.applicationWillResignActive();
    EXPECT_FALSE(store->hasChanges());
    EXPECT_EQ(alerts.size(), 1);
    AlertSink::install({});
    QString error;
    // Reopening from disk shows that the row was actually written, not only cleared from memory.
    auto reopened = RecordStore::open(RecordStore::defaultPath(), &error);
    ASSERT_TRUE(reopened) << error.toStdString();
    ASSERT_EQ(reopened->recentSearches().size(), 1u);
    EXPECT_EQ(reopened->recentSearches().front()->keywords(), "kept");
}
