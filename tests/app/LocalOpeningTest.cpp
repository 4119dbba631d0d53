// Local DICOM files opened from the command line: the stack viewer over a store of their own,
// nothing written to the user's store or documents folder; and the program's own options.
#include "app/LocalOpening.h"
#include "app/LumoraAppDelegate.h"
#include "app/LumoraViewController.h"
#include "platform/AlertSink.h"
#include "platform/Paths.h"
#include "platform/RecordButton.h"
#include "store/RecordStore.h"
#include "viewer/StackView.h"
#include "TestSupport.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMessageBox>
#include <QProcess>
#include <QSettings>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

QString program(const char *name) { return QCoreApplication::applicationDirPath() + "/" + name; }

// A CT series of `count` slices written by the sample generator, IM0001.dcm ... in `dir`.
bool writeCtSeries(const QString &dir, int count)
{
    QProcess gen;
    gen.start(program("lumora-samplegen"), {"--ct-series", dir, QString::number(count)});
    return gen.waitForFinished(60000) && gen.exitStatus() == QProcess::NormalExit && gen.exitCode() == 0;
}

// The user's store as another connection sees it: what was really written to the file.
struct StoreCounts {
    size_t patients, studies, series, instances;
    bool operator==(const StoreCounts &) const = default;
};
StoreCounts userStoreCounts()
{
    auto store = RecordStore::open(RecordStore::defaultPath());
    return {store->patients().size(), store->studies().size(), store->series().size(), store->instances().size()};
}

class LocalFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = test::home() + "/scans";
        ASSERT_TRUE(writeCtSeries(root + "/ct", 5));
        // Names that sort against the instance order, one without the .dcm ending, in a folder
        // of their own: the viewer must follow the instance numbers.
        ASSERT_TRUE(QDir().mkpath(root + "/renamed/deeper"));
        const char *names[] = {"", "renamed/e.dcm", "renamed/deeper/d.dcm", "renamed/c.dcm", "renamed/b.dcm", "renamed/a.dcm"};
        for (int n = 1; n <= 5; ++n)
            ASSERT_TRUE(QFile::copy(ct(n), root + "/" + names[n]));
        ASSERT_TRUE(QFile::copy(ct(3), root + "/IMAGE3"));
        ASSERT_TRUE(QFile::copy(ct(3), root + "/renamed/no-dicom-ending"));   // not searched in folders
        test::writeFile("scans/notes.txt", "not an image\n");
        test::writeFile("scans/fake.dcm", QByteArray(400, 'x'));
    }

    QString ct(int n) const { return QStringLiteral("%1/ct/IM%2.dcm").arg(root).arg(n, 4, 10, QChar('0')); }
    QStringList ctFiles(std::initializer_list<int> order) const
    {
        QStringList files;
        for (int n : order)
            files << ct(n);
        return files;
    }

    QString root;
};

TEST_F(LocalFiles, LoadKeepsTheFirstFilesSeriesInInstanceOrder)
{
    struct Case {
        const char *what;
        QStringList paths;
        QStringList slices;   // expected files, in the viewer's order
        int seriesFound;
    } cases[] = {
        {"one file", {ct(4)}, ctFiles({4}), 1},
        {"files given in any order", ctFiles({5, 2, 3}), ctFiles({2, 3, 5}), 1},
        {"a folder", {root + "/ct"}, ctFiles({1, 2, 3, 4, 5}), 1},
        {"a relative folder path", {QDir::current().relativeFilePath(root + "/ct")}, ctFiles({1, 2, 3, 4, 5}), 1},
        {"names against the instance order, at all depths",
         {root + "/renamed"},
         {root + "/renamed/e.dcm", root + "/renamed/deeper/d.dcm", root + "/renamed/c.dcm", root + "/renamed/b.dcm",
          root + "/renamed/a.dcm"},
         1},
        {"a file named without .dcm", {root + "/IMAGE3"}, {root + "/IMAGE3"}, 1},
        {"other files passed over", {root + "/notes.txt", root + "/fake.dcm", ct(2)}, ctFiles({2}), 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        LocalOpening opening;
        QString error;
        ASSERT_TRUE(opening.load(c.paths, &error)) << error.toStdString();
        EXPECT_EQ(opening.seriesFound(), c.seriesFound);
        ASSERT_TRUE(opening.series());
        std::vector<InstancePtr> instances = opening.series()->instances();
        std::sort(instances.begin(), instances.end(), [](const auto &a, const auto &b) { return a->instanceId() < b->instanceId(); });
        QStringList files;
        for (const InstancePtr &i : instances)
            files << i->filePath();
        EXPECT_EQ(files, c.slices);
        EXPECT_TRUE(opening.series()->downloadComplete());
        EXPECT_EQ(opening.series()->numSeriesRelatedInstance(), QString::number(c.slices.size()));
        EXPECT_EQ(opening.series()->modality(), "CT");
        const StudyPtr study = opening.series()->owner();
        ASSERT_TRUE(study && study->owner());
        EXPECT_FALSE(study->account());
        EXPECT_EQ(study->date(), "01/01/2025");
        EXPECT_EQ(study->owner()->name(), "BENCH, CT");
        EXPECT_EQ(study->owner()->age(), "55");
    }
}

TEST_F(LocalFiles, SeveralSeriesShowTheOneOfTheFirstFile)
{
    // A file of another series: one of the sample studies.
    const QString other = test::home() + "/other";
    QProcess gen;
    gen.start(program("lumora-samplegen"), {"--studies", other + "/samples"});
    ASSERT_TRUE(gen.waitForFinished(60000) && gen.exitCode() == 0);
    const QString sample = other + "/samples/1/IM0001.dcm";
    ASSERT_TRUE(QFile::exists(sample));

    LocalOpening ctFirst;
    ASSERT_TRUE(ctFirst.load({root + "/ct", sample}));
    EXPECT_EQ(ctFirst.seriesFound(), 2);
    EXPECT_EQ(ctFirst.series()->instances().size(), 5u);
    EXPECT_EQ(ctFirst.series()->modality(), "CT");

    LocalOpening sampleFirst;
    ASSERT_TRUE(sampleFirst.load({sample, root + "/ct"}));
    EXPECT_EQ(sampleFirst.seriesFound(), 2);
    ASSERT_EQ(sampleFirst.series()->instances().size(), 1u);
    EXPECT_EQ(sampleFirst.series()->instances().front()->filePath(), sample);
}

TEST_F(LocalFiles, NothingDicomIsRefused)
{
    const QStringList nothing[] = {
        {}, {root + "/notes.txt"}, {root + "/fake.dcm"}, {root + "/missing.dcm"}, {test::home() + "/Library"},
    };
    for (const QStringList &paths : nothing) {
        LocalOpening opening;
        QString error;
        EXPECT_FALSE(opening.load(paths, &error)) << paths.join(' ').toStdString();
        EXPECT_TRUE(error.startsWith("No DICOM file was found")) << error.toStdString();
        EXPECT_FALSE(opening.series());
    }
}

// The program's start path: opened at launch, the viewer comes up once the splash has gone,
// reads the files where they lie and leaves the user's store and documents folder alone.
TEST_F(LocalFiles, ApplicationShowsTheFilesInTheStackViewerOutsideAnyAccount)
{
    QSettings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat).setValue("firstRun", QDateTime::currentDateTime());
    const StoreCounts before = userStoreCounts();
    LumoraAppDelegate delegate;
    delegate.didFinishLaunching();
    // The start's own folders (TEMP) are there before the files are opened.
    const QStringList documentsBefore = QDir(Paths::documentsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
    LumoraViewController &vc = *delegate.viewController();
    QSignalSpy home(&vc, &LumoraViewController::homeShown);
    delegate.openLocalFiles({root + "/renamed"});
    EXPECT_FALSE(vc.isOpen(LumoraViewController::Stack));   // not over the splash
    ASSERT_TRUE(home.wait(15000));

    auto *stack = vc.panelAs<StackView>(LumoraViewController::Stack);
    ASSERT_TRUE(stack);
    EXPECT_EQ(vc.currentView(), LumoraViewController::Stack);
    EXPECT_EQ(stack->numPhotos(), 5);
    EXPECT_TRUE(stack->imageReady());
    EXPECT_EQ(stack->instances().front()->filePath(), root + "/renamed/e.dcm");
    EXPECT_TRUE(stack->titleLabel()->text().contains("(CT)")) << stack->titleLabel()->text().toStdString();
    EXPECT_FALSE(stack->gridButton()->isVisibleTo(stack));
    EXPECT_FALSE(stack->reportButton()->isVisibleTo(stack));
    stack->onNext();
    stack->onNext();
    EXPECT_EQ(stack->index(), 2);
    EXPECT_TRUE(stack->imageReady());

    // A second opening replaces the first.
    delegate.openLocalFiles({ct(2), ct(1)});
    stack = vc.panelAs<StackView>(LumoraViewController::Stack);
    ASSERT_TRUE(stack);
    EXPECT_EQ(stack->numPhotos(), 2);
    EXPECT_EQ(stack->instances().front()->filePath(), ct(1));
    EXPECT_TRUE(stack->imageReady());

    // Back leads to the record list.
    vc.onStackViewBack();
    EXPECT_FALSE(vc.isOpen(LumoraViewController::Stack));
    EXPECT_EQ(vc.currentView(), LumoraViewController::Home);

    // Files that are not DICOM: an alert, no viewer.
    delegate.openLocalFiles({root + "/notes.txt"});
    EXPECT_FALSE(vc.isOpen(LumoraViewController::Stack));
    QMessageBox *box = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QMessageBox *b : vc.findChildren<QMessageBox *>())
            if (b->isVisible())
                box = b;
        return box != nullptr;
    }, 5000));
    EXPECT_EQ(box->windowTitle(), "Cannot Open Files");

    // A title-only alert (the DICOM layer's) shows its title as its text: no box without words.
    const QString title = QStringLiteral("Error: Unable to load DICOM file: Invalid DICOM file");
    AlertSink::show(title, QString(), QStringLiteral("Ok"));
    QMessageBox *titleOnly = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] {
        for (QMessageBox *b : vc.findChildren<QMessageBox *>())
            if (b->isVisible() && b->windowTitle() == title)
                titleOnly = b;
        return titleOnly != nullptr;
    }, 5000));
    EXPECT_EQ(titleOnly->text(), title);

    delegate.applicationWillTerminate();
    EXPECT_EQ(userStoreCounts(), before);
    EXPECT_EQ(QDir(Paths::documentsDir()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), documentsBefore);
}

TEST(CommandLine, VersionHelpAndWrongOptionsNeedNoDisplay)
{
    struct Case {
        QStringList arguments;
        int exitCode;
        QString out;       // the whole of stdout, when set
        QString outHas;    // a part of stdout
        QString errHas;    // a part of stderr
    } cases[] = {
        {{"--version"}, 0, "Lumora " LUMORA_VERSION "\n", {}, {}},
        {{"--help"}, 0, {}, "[FILE|FOLDER...]", {}},
        {{"-h"}, 0, {}, "--version", {}},
        {{"--no-such-option"}, 1, {}, {}, "Unknown option 'no-such-option'"},
    };
    for (const Case &c : cases) {
        QProcess lumora;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // No platform at all: these must end before any window is made.
        env.remove("DISPLAY");
        env.remove("WAYLAND_DISPLAY");
        env.insert("QT_QPA_PLATFORM", "xcb");
        lumora.setProcessEnvironment(env);
        lumora.start(LUMORA_APP_BINARY, c.arguments);
        ASSERT_TRUE(lumora.waitForFinished(20000)) << c.arguments.join(' ').toStdString();
        const QString out = QString::fromLocal8Bit(lumora.readAllStandardOutput());
        const QString err = QString::fromLocal8Bit(lumora.readAllStandardError());
        SCOPED_TRACE(c.arguments.join(' ').toStdString() + "\nstdout: " + out.toStdString() + "\nstderr: " + err.toStdString());
        EXPECT_EQ(lumora.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(lumora.exitCode(), c.exitCode);
        if (!c.out.isEmpty()) {
            EXPECT_EQ(out, c.out);
        }
        EXPECT_TRUE(out.contains(c.outHas));
        EXPECT_TRUE(err.contains(c.errHas));
    }
}

}
