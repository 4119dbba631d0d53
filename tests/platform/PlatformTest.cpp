#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/PropertyList.h"
#include "platform/Settings.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>
#include <sys/xattr.h>
#include <thread>

using namespace lumora;

TEST(Paths, LibraryAndDocumentsAreDistinctFoldersUnderHome)
{
    EXPECT_EQ(Paths::libraryDir(), test::home() + "/Library");
    EXPECT_EQ(Paths::documentsDir(), test::home() + "/Documents");
    EXPECT_TRUE(QFileInfo(Paths::libraryDir()).isDir());
    EXPECT_TRUE(QFileInfo(Paths::documentsDir()).isDir());
}

TEST(Paths, PlainComponent)
{
    struct Case { const char *id; bool plain; } cases[] = {
        {"1.2.840.113619", true}, {"study-7", true}, {"", false}, {".", false}, {"..", false},
        {"a/b", false}, {"a\\b", false}, {"/abs", false}, {"...", true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Paths::isPlainComponent(QString::fromUtf8(c.id)), c.plain) << c.id;
}


// Programs in a build tree read resources/ beside them; installed ones <prefix>/share/lumora,
// whatever the prefix; LUMORA_RESOURCES overrides both.
TEST(Paths, ResourcesFolderOfBuildTreeAndInstallation)
{
    const QString root = test::home() + "/layouts";
    ASSERT_TRUE(QDir().mkpath(root + "/build/resources"));
    ASSERT_TRUE(QDir().mkpath(root + "/usr/bin"));
    ASSERT_TRUE(QDir().mkpath(root + "/usr/share/lumora"));
    ASSERT_TRUE(QDir().mkpath(root + "/opt/lumora/bin"));
    struct Case { const char *programs; const char *resources; } cases[] = {
        {"/build", "/build/resources"},
        {"/usr/bin", "/usr/share/lumora"},
        {"/opt/lumora/bin", "/opt/lumora/share/lumora"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Paths::resourcesDirFor(root + c.programs), root + c.resources) << c.programs;

    qputenv("LUMORA_RESOURCES", QByteArray("/elsewhere/res"));
    EXPECT_EQ(Paths::resourcesDir(), "/elsewhere/res");
    qunsetenv("LUMORA_RESOURCES");
    EXPECT_EQ(Paths::resourcesDir(), Paths::resourcesDirFor(QCoreApplication::applicationDirPath()));
}
TEST(PropertyList, RoundTripKeepsTypes)
{
    const QString path = test::home() + "/t.plist";
    const QVariantMap in{{"text", QString("YES")}, {"flag", true}, {"number", qint64(7)},
                         {"list", QVariantList{QString("a"), false}}, {"empty", QString()}};
    ASSERT_TRUE(PropertyList::save(path, in));
    const auto out = PropertyList::load(path);
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(out->value("text").typeId(), QMetaType::QString);
    EXPECT_EQ(out->value("flag").typeId(), QMetaType::Bool);
    EXPECT_EQ(out->value("flag").toBool(), true);
    EXPECT_EQ(out->value("number").toLongLong(), 7);
    EXPECT_EQ(out->value("list").toList().size(), 2);
    EXPECT_EQ(out->value("empty").toString(), QString());
    EXPECT_EQ(QFileInfo(path).permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().startsWith("<?xml"));
}

TEST(PropertyList, MissingOrGarbageIsNothing)
{
    EXPECT_FALSE(PropertyList::load(test::home() + "/none.plist").has_value());
    EXPECT_FALSE(PropertyList::parse("not a plist").has_value());
}

namespace {

QByteArray attribute(const QString &path, const char *name)
{
    char value[64] = {};
    const ssize_t n = getxattr(QFile::encodeName(path).constData(), name, value, sizeof value);
    return n < 0 ? QByteArray() : QByteArray(value, n);
}

QByteArray cacheTag(const QString &folder)
{
    QFile tag(folder + "/CACHEDIR.TAG");
    return tag.open(QIODevice::ReadOnly) ? tag.readAll() : QByteArray();
}

}

TEST(FileProtection, SkipBackupAttributeIsOneByteOne)
{
    const QString dir = Paths::documentsDir() + "/folder";
    ASSERT_TRUE(FileProtection::makeExcludedFolder(dir));
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(dir));
    EXPECT_EQ(attribute(dir, "user.com.apple.MobileBackup"), QByteArray(1, '\1'));
    EXPECT_FALSE(FileProtection::hasSkipBackupAttribute(Paths::documentsDir()));
}

// Both writers replace a file whole, owner-only, and leave no temporary file behind.
TEST(FileProtection, WritersReplaceWholeFilesOwnerOnly)
{
    struct Case {
        const char *name;
        bool (*write)(const QString &, const QByteArray &);
    } cases[] = {
        {"writeAtomically", &FileProtection::writeAtomically},
        {"replaceUnsynced", &FileProtection::replaceUnsynced},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const QString dir = test::home() + QStringLiteral("/") + QLatin1String(c.name);
        ASSERT_TRUE(QDir().mkpath(dir));
        const QString path = dir + QStringLiteral("/file.png");
        ASSERT_TRUE(c.write(path, QByteArray("first version, the longer one")));
        ASSERT_TRUE(c.write(path, QByteArray("second")));
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), QByteArray("second"));
        EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
        EXPECT_EQ(QDir(dir).entryList(QDir::Files), QStringList({"file.png"}));
        EXPECT_FALSE(c.write(dir + QStringLiteral("/missing/file.png"), QByteArray("x"))) << "no folder, no file";
    }
}

// Linux backup tools skip a folder holding a CACHEDIR.TAG that starts with the signature, and
// anything whose "user.xdg.robots.backup" is "false".
TEST(FileProtection, ExcludedFolderCarriesTheLinuxBackupMarks)
{
    const QString dir = Paths::documentsDir() + "/TEMP";
    ASSERT_TRUE(FileProtection::makeExcludedFolder(dir));
    EXPECT_EQ(attribute(dir, "user.xdg.robots.backup"), "false");
    const QByteArray tag = cacheTag(dir);
    EXPECT_TRUE(tag.startsWith("Signature: 8a477f597d28d172789f06886806bc55\n")) << tag.constData();
    EXPECT_TRUE(tag.contains("\n#")) << "a comment says what the tag is for";
    EXPECT_EQ(QFile(dir + "/CACHEDIR.TAG").permissions() & (QFile::ReadOther | QFile::WriteOther), 0);
    EXPECT_TRUE(FileProtection::isExcludedFromBackup(dir));
    EXPECT_FALSE(FileProtection::isExcludedFromBackup(Paths::documentsDir()));

    // Marking again keeps one tag; a folder with only the old attribute is not fully marked.
    ASSERT_TRUE(FileProtection::addSkipBackupAttribute(dir));
    EXPECT_EQ(cacheTag(dir), tag);
    // A tag cut short (a crash before the disk had it) is written again, whole, and no
    // temporary file stays beside it.
    for (const QByteArray &cut : {QByteArray(), tag.left(20)}) {
        QFile shortTag(dir + "/CACHEDIR.TAG");
        ASSERT_TRUE(shortTag.open(QIODevice::WriteOnly | QIODevice::Truncate));
        shortTag.write(cut);
        shortTag.close();
        ASSERT_TRUE(FileProtection::addSkipBackupAttribute(dir));
        EXPECT_EQ(cacheTag(dir), tag);
        EXPECT_TRUE(FileProtection::isExcludedFromBackup(dir));
        EXPECT_EQ(QDir(dir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"CACHEDIR.TAG"});
    }
    const QString old = Paths::documentsDir() + "/old";
    ASSERT_TRUE(QDir().mkpath(old));
    const char one = 1;
    ASSERT_EQ(setxattr(QFile::encodeName(old).constData(), "user.com.apple.MobileBackup", &one, 1, 0), 0);
    EXPECT_TRUE(FileProtection::hasSkipBackupAttribute(old));
    EXPECT_FALSE(FileProtection::isExcludedFromBackup(old));

    // A file takes the attributes; only folders get a tag.
    const QString file = test::writeFile("Documents/plain.bin", "x");
    ASSERT_TRUE(FileProtection::addSkipBackupAttribute(file));
    EXPECT_EQ(attribute(file, "user.xdg.robots.backup"), "false");
    EXPECT_TRUE(FileProtection::isExcludedFromBackup(file));
}

TEST(Settings, WriteKeepsOtherKeys)
{
    ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
    ASSERT_TRUE(Settings::setUser(keys::LastSearch, "doe"));
    const QVariantMap now = Settings::read(Settings::File::User);
    EXPECT_EQ(now.size(), 9);
    EXPECT_EQ(now.value(keys::LastSearch).toString(), "doe");
    EXPECT_EQ(now.value(keys::SortBy).toString(), "32");
}

TEST(Settings, TwoThreadsWritingAtOnceLoseNoKey)
{
    constexpr int kWrites = 200;
    auto writer = [](const QString &prefix) {
        for (int i = 0; i < kWrites; ++i)
            Settings::setUser(prefix + QString::number(i), QString::number(i));
    };
    std::thread a(writer, QStringLiteral("a")), b(writer, QStringLiteral("b"));
    a.join();
    b.join();
    const QVariantMap all = Settings::read(Settings::File::User);
    for (int i = 0; i < kWrites; ++i) {
        EXPECT_EQ(all.value("a" + QString::number(i)).toString(), QString::number(i));
        EXPECT_EQ(all.value("b" + QString::number(i)).toString(), QString::number(i));
    }
}

TEST(Settings, UnwritableFileIsLoggedAndReported)
{
    // A folder where the file should be: the write fails even for root.
    ASSERT_TRUE(QDir().mkpath(Settings::path(Settings::File::Filter)));
    Log::Capture log;
    EXPECT_FALSE(Settings::setFilter(keys::BodyPart, "HEAD"));
    EXPECT_TRUE(log.contains("Error saving FilterSettings File..."));
    EXPECT_FALSE(log.contains("Error saving UserSettings File..."));
}
