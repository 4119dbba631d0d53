#include "platform/ActionRing.h"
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
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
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

// A binary list of one dictionary entry, key -> value, both ASCII string objects.
static QByteArray binaryList(const QByteArray &key, const QByteArray &value)
{
    QByteArray out("bplist00");
    QByteArray offsets;
    offsets += char(out.size());
    out += char(0xD1);  // dictionary of one entry: key reference 1, value reference 2
    out += char(1);
    out += char(2);
    for (const QByteArray &text : {key, value}) {
        offsets += char(out.size());
        out += char(0x50 | text.size());
        out += text;
    }
    const qsizetype table = out.size();
    out += offsets;
    out += QByteArray(6, '\0');
    out += char(1);  // offset size
    out += char(1);  // reference size
    for (quint64 field : {quint64(3), quint64(0), quint64(table)})
        for (int shift = 56; shift >= 0; shift -= 8)
            out += char((field >> shift) & 0xff);
    return out;
}

// libplist stops the process on a key or text holding a NUL character: such a damaged file
// reads as nothing, like any other unreadable one.
TEST(PropertyList, NulCharactersMakeTheFileUnreadable)
{
    const QByteArray nul(1, '\0');
    ASSERT_EQ(PropertyList::parse(binaryList("key", "value")), (QVariantMap{{"key", QString("value")}}));
    struct Case {
        const char *name;
        QByteArray bytes;
    } cases[] = {
        {"binary key", binaryList("k" + nul + "y", "value")},
        {"binary value", binaryList("key", "va" + nul + "ue")},
        {"XML text", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>k</key><string>a" + nul
                         + "b</string></dict></plist>"},
        {"XML key", "<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a" + nul
                        + "b</key><string>x</string></dict></plist>"},
    };
    for (const Case &c : cases)
        EXPECT_FALSE(PropertyList::parse(c.bytes).has_value()) << c.name;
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

// A new folder's tag is a link to one copy kept in the library's caches (a link costs a
// directory entry, a file of its own an inode and a write); a copy cut short is mended before
// it is linked, and where no copy can be kept each folder gets a tag of its own.
TEST(FileProtection, TagsOfNewFoldersShareOneWholeCopy)
{
    const auto inode = [](const QString &path) {
        struct stat st {};
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? std::pair(st.st_ino, st.st_nlink) : std::pair(ino_t(0), nlink_t(0));
    };
    const QString copy = test::home() + "/Library/Caches/CACHEDIR.TAG";
    const QString first = Paths::documentsDir() + "/1.2.3";
    const QString second = Paths::documentsDir() + "/1.2.4";
    ASSERT_TRUE(FileProtection::makeExcludedFolder(first));
    ASSERT_TRUE(FileProtection::makeExcludedFolder(second));
    const QByteArray whole = cacheTag(first);
    EXPECT_TRUE(whole.startsWith("Signature: 8a477f597d28d172789f06886806bc55\n")) << whole.constData();
    EXPECT_EQ(inode(first + "/CACHEDIR.TAG").first, inode(copy).first);
    EXPECT_EQ(inode(second + "/CACHEDIR.TAG").first, inode(copy).first);
    EXPECT_EQ(inode(copy).second, nlink_t(3));

    {
        QFile cut(copy);
        ASSERT_TRUE(cut.open(QIODevice::WriteOnly | QIODevice::Truncate));
        cut.write("Signature");
    }
    const QString third = Paths::documentsDir() + "/1.2.5";
    ASSERT_TRUE(FileProtection::makeExcludedFolder(third));
    EXPECT_EQ(cacheTag(third), whole);
    EXPECT_TRUE(FileProtection::isExcludedFromBackup(third));

    ASSERT_TRUE(QDir(test::home() + "/Library/Caches").removeRecursively());
    test::writeFile("Library/Caches", "a file where the folder would be");
    const QString fourth = Paths::documentsDir() + "/1.2.6";
    ASSERT_TRUE(FileProtection::makeExcludedFolder(fourth));
    EXPECT_EQ(cacheTag(fourth), whole);
    EXPECT_EQ(inode(fourth + "/CACHEDIR.TAG").second, nlink_t(1));
    EXPECT_TRUE(FileProtection::isExcludedFromBackup(fourth));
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

namespace {

// The numbers of the "line N" lines a log file holds, in file order.
QList<int> lineNumbers(const QString &path)
{
    QList<int> numbers;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return numbers;
    while (!file.atEnd()) {
        const QByteArray line = file.readLine();
        if (line.startsWith("line "))
            numbers << line.mid(5, line.indexOf(' ', 5) - 5).toInt();
    }
    return numbers;
}

// Sends stderr to /dev/null while it lives: the log echoes every line there.
class QuietStderr {
public:
    QuietStderr() : m_saved(dup(2))
    {
        const int null = open("/dev/null", O_WRONLY);
        dup2(null, 2);
        close(null);
    }
    ~QuietStderr()
    {
        dup2(m_saved, 2);
        close(m_saved);
    }

private:
    int m_saved;
};

}

// Far more than four files' worth: the log keeps the newest lines in Lumora.log and three
// older files, each under the limit, in order and without a gap, and drops the oldest.
TEST(Log, RotatesAtTheSizeLimitKeepingThreeOlderFiles)
{
    const QString base = Paths::libraryDir() + "/Lumora.log";
    const QByteArray padding(1000, 'x');
    const int lines = int(4.6 * double(Log::kRotationBytes) / 1000.0);
    {
        QuietStderr quiet;
        for (int i = 0; i < lines; ++i)
            Log::write(QStringLiteral("line %1 ").arg(i) + QString::fromLatin1(padding));
    }
    const QStringList names{base + ".3", base + ".2", base + ".1", base};
    EXPECT_FALSE(QFileInfo::exists(base + ".4"));
    int expectedNext = -1;
    for (const QString &name : names) {
        SCOPED_TRACE(name.toStdString());
        const QFileInfo info(name);
        ASSERT_TRUE(info.exists());
        EXPECT_LE(info.size(), Log::kRotationBytes);
        EXPECT_EQ(info.permissions() & (QFileDevice::ReadOther | QFileDevice::ReadGroup), QFileDevice::Permissions());
        const QList<int> numbers = lineNumbers(name);
        ASSERT_FALSE(numbers.isEmpty());
        if (name != base)  // a rotated file was full: the next line would not have fitted
            EXPECT_GT(info.size() + 1010, Log::kRotationBytes);
        if (expectedNext >= 0)
            EXPECT_EQ(numbers.first(), expectedNext);
        for (int k = 1; k < numbers.size(); ++k)
            ASSERT_EQ(numbers.at(k), numbers.at(k - 1) + 1);
        expectedNext = numbers.last() + 1;
    }
    EXPECT_EQ(expectedNext, lines);
    EXPECT_GT(lineNumbers(names.first()).first(), 0) << "the oldest lines were dropped";
}

// A log under the limit is never touched: lines only append.
TEST(Log, SmallLogIsNotRotated)
{
    const QString base = Paths::libraryDir() + "/Lumora.log";
    Log::write(QStringLiteral("line 0 first"));
    Log::write(QStringLiteral("line 1 second"));
    EXPECT_EQ(lineNumbers(base), (QList<int>{0, 1}));
    EXPECT_FALSE(QFileInfo::exists(base + ".1"));
}

// The ring of recent actions crash reports carry: the latest entries, oldest first, however
// often it went round, and never more than asked.
TEST(ActionRing, KeepsTheLatestEntriesInOrder)
{
    using lumora::actions::Entry;
    using lumora::actions::Kind;
    lumora::actions::clear();
    Entry out[lumora::actions::kCapacity + 8];
    EXPECT_EQ(lumora::actions::snapshot(out, std::size(out)), 0u);
    struct Case {
        int recorded;
        std::size_t asked;
        std::size_t expected;
    } cases[] = {{3, 32, 3}, {32, 32, 32}, {45, 40, 32}, {45, 5, 5}};
    for (const Case &c : cases) {
        lumora::actions::clear();
        for (int i = 0; i < c.recorded; ++i)
            lumora::actions::record(i % 2 ? Kind::Alert : Kind::ViewOpened, 100 + i);
        const std::size_t n = lumora::actions::snapshot(out, c.asked);
        ASSERT_EQ(n, c.expected) << c.recorded << " recorded";
        for (std::size_t k = 0; k < n; ++k) {
            const int i = c.recorded - int(n) + int(k);
            EXPECT_EQ(out[k].value, 100 + i);
            EXPECT_EQ(out[k].kind, i % 2 ? Kind::Alert : Kind::ViewOpened);
        }
    }
    EXPECT_STREQ(lumora::actions::kindName(Kind::Alert), "alert");
}
