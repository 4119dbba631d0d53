// The start sequence's files: settings defaults, the "SortBy" migration, "TEMP".
#include "app/LumoraAppDelegate.h"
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

using namespace lumora;

namespace {
void runFileSteps()
{
    LumoraAppDelegate::prepareUserSettings();
    LumoraAppDelegate::prepareTempFolder();
    LumoraAppDelegate::prepareFilterSettings();
}
}

TEST(Startup, FirstStartWritesExactDefaultsAndExcludedTemp)
{
    Log::Capture log;
    runFileSteps();

    const auto user = PropertyList::load(Paths::libraryDir() + "/UserSettings.plist");
    ASSERT_TRUE(user.has_value());
    const QVariantMap expectedUser{
        {"LastSearch", ""}, {"SelectedRecord", ""}, {"SelectedSource", "All Record Sources"},
        {"SelectedAccount", "All Record Sources"}, {"MaxNumStudies", "100"}, {"MaxDiskStorage", "100"},
        {"OutOfSpace", "NO"}, {"DownloadPaused", "NO"}, {"SortBy", "32"}};
    EXPECT_EQ(*user, expectedUser);
    for (const QVariant &v : *user)
        EXPECT_EQ(v.typeId(), QMetaType::QString);

    const auto filter = PropertyList::load(Paths::libraryDir() + "/FilterSettings.plist");
    ASSERT_TRUE(filter.has_value());
    EXPECT_EQ(filter->size(), 4);
    EXPECT_EQ(filter->value("FiltersEnabled").typeId(), QMetaType::Bool);
    EXPECT_FALSE(filter->value("FiltersEnabled").toBool());
    EXPECT_EQ(filter->value("DateRange").toString(), "Anytime");
    EXPECT_EQ(filter->value("Modalities").toString(), "Any");
    EXPECT_EQ(filter->value("BodyPart").toString(), "Any");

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
    const QVariantMap old{{"LastSearch", "smith"}, {"MaxNumStudies", "250"}, {"Extra", "kept"}};
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::User), old));
    runFileSteps();
    QVariantMap expected = old;
    expected.insert("SortBy", "32");
    EXPECT_EQ(Settings::read(Settings::File::User), expected);
}

TEST(Startup, ExistingFilesAreNeverReset)
{
    const QVariantMap user{{"SortBy", "34"}, {"LastSearch", "x"}};
    const QVariantMap filter{{"FiltersEnabled", true}, {"DateRange", "Within 1 Year"}};
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::User), user));
    ASSERT_TRUE(PropertyList::save(Settings::path(Settings::File::Filter), filter));
    Log::Capture log;
    runFileSteps();
    runFileSteps();
    EXPECT_EQ(Settings::read(Settings::File::User), user);
    EXPECT_EQ(Settings::read(Settings::File::Filter), filter);
    EXPECT_FALSE(log.contains("Creating UserSettings plist"));
    EXPECT_FALSE(log.contains("Creating FilterSettings plist"));
}
