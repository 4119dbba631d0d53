// Crash reports end to end: a child process crashes (a fault, abort, an uncaught exception,
// qFatal) with the reporter started on this test's LUMORA_HOME; the next start finds one
// whole report naming the crashing function, offers it and sends it to the companion record
// server, or deletes it when declined. Damaged reports are dropped, at most ten kept, and a
// report written with the sample library open names no patient of it.
#include "Accessibility.h"
#include "RecordServerForTests.h"
#include "TestSupport.h"
#include "app/CrashReporter.h"
#include "app/LumoraAppDelegate.h"
#include "app/LumoraViewController.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertSink.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

using namespace lumora;

namespace {

// Runs the child until it crashes; false (with the reason) when it ended any other way.
QString childProgram() { return QCoreApplication::applicationDirPath() + QStringLiteral("/lumora-crash-child"); }

::testing::AssertionResult crashChild(const QString &kind, const QString &program = childProgram())
{
    // The kind goes to the child as its only argument. Each call starts a fresh process, so two
    // calls leave two reports, which DontSendDeletesTheReportAndOffersTheNext relies on.
    QProcess child;
    // Forwarding lets the child's stderr, such as its unknown-kind message or the qFatal text,
    // show in this test's output; stdout is not read.
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(program, {kind});
    // One two-minute limit covers every kind, including library, which installs the sample library
    // and starts the application before it crashes.
    if (!child.waitForFinished(120000))
        return ::testing::AssertionFailure() << "the child did not end";
    // A normal exit means the child never crashed. Status 2 is an unknown kind, and 3 to 5 a
    // failed step of crashWithLibraryOpen, so the code is worth printing.
    if (child.exitStatus() != QProcess::CrashExit)
        return ::testing::AssertionFailure() << "the child exited with status " << child.exitCode();
    return ::testing::AssertionSuccess();
}

// Creating the folder first lets listings and collectCrashReports run on an existing folder even
// when no report was written; mkpath also succeeds when the folder already exists.
QString reportsDir()
{
    QDir().mkpath(CrashReporter::reportsDir());
    return CrashReporter::reportsDir();
}

// The question the reporter asks, and the answer to give it, recorded instead of shown.
struct Questions {
    // Every question asked, in order. answer holds only the callback of the latest question, so
    // calling it answers that question and no earlier one.
    QList<AlertSink::Question> asked;
    AlertSink::Answer answer;
    Questions()
    {
        // The handler captures this, so the object must outlive every reporter that may still ask.
        // Being a fixture member, or a local declared before the reporter, ensures that.
        AlertSink::install({}, [this](const AlertSink::Question &q, AlertSink::Answer a) {
            asked << q;
            answer = std::move(a);
        });
    }
    ~Questions() { AlertSink::install({}); }
};

// Counts connection openings and closings. Each close checks that closed equals opened, so
// openings must not overlap: open, open, close gives 1 against 2 and fails.
struct CountingDelegate : CrashReporterDelegate {
    int opened = 0, closed = 0;
    void connectionOpened() override { ++opened; }
    void connectionClosed() override
    {
        ++closed;
        EXPECT_EQ(closed, opened) << "closed before it was opened";
    }
};

// Ties a child argument to what its report must show. function must match the child's noinline
// function name, and reason is compared with startsWith.
struct CrashKind {
    const char *kind;
    const char *function;   // the function the child crashes in
    const char *reason;     // how the report's reason begins
};

// abort, the uncaught exception and qFatal all end in SIGABRT, yet each must be reported under its
// own reason.
const CrashKind kKinds[] = {
    {"segv", "crashByNullWrite", "signal SIGSEGV (11)"},
    {"abort", "crashByAbort", "signal SIGABRT (6)"},
    {"exception", "crashByUncaughtException", "uncaught exception St13runtime_error"},
    {"qfatal", "crashByQFatal", "qFatal"},
};

void PrintTo(const CrashKind &c, std::ostream *os) { *os << c.kind; }

class CrashKinds : public ::testing::TestWithParam<CrashKind> {};

TEST_P(CrashKinds, TheNextStartFindsOneReportNamingTheCrashingFunction)
{
    const CrashKind &c = GetParam();
    ASSERT_TRUE(crashChild(QString::fromLatin1(c.kind)));
    const QList<CrashReport> reports = collectCrashReports(reportsDir());
    ASSERT_EQ(reports.size(), 1) << "one report, though std::terminate and qFatal end in abort";
    const CrashReport &r = reports.first();
    EXPECT_TRUE(r.reason.startsWith(QLatin1String(c.reason))) << r.reason.toStdString();
    EXPECT_EQ(r.version, QStringLiteral(LUMORA_VERSION));
    EXPECT_EQ(r.buildId.size(), 40) << "the program's GNU build id";
    if (QLatin1String(c.kind) == QLatin1String("segv")) {
        EXPECT_EQ(r.address, QStringLiteral("0x0")) << "the fault address of a null write";
    }

    const QStringList frames = r.symbolised();
    ASSERT_FALSE(frames.isEmpty());
    // The crash is among the first frames (below only abort, raise and the handlers it calls).
    const QStringList top = frames.mid(0, 8);
    // Matching by substring accepts any decoration around the name, such as an argument list or a
    // file and line suffix.
    const bool named = std::any_of(top.begin(), top.end(), [&](const QString &f) { return f.contains(QLatin1String(c.function)); });
    EXPECT_TRUE(named) << frames.join(QLatin1Char('\n')).toStdString();
    // Where debug information is there, the frame has its file and line.
    const auto frame = std::find_if(top.begin(), top.end(), [&](const QString &f) { return f.contains(QLatin1String(c.function)); });
    // This is checked only when the frame was found, so a missing function fails once, at the
    // check above, and not again here.
    if (frame != top.end()) {
        EXPECT_TRUE(frame->contains(QLatin1String("CrashChild.cpp:"))) << frame->toStdString();
    }
    // main itself, or the part of it the compiler moved out of line (main.cold).
    const QRegularExpression mainFrame(QStringLiteral("\\smain(\\.cold)? "));
    const auto callerNamed = std::any_of(frames.begin(), frames.end(), [&](const QString &f) { return f.contains(mainFrame); });
    EXPECT_TRUE(callerNamed) << "the frames go on down to main:\n" << frames.join(QLatin1Char('\n')).toStdString();
}

// Naming each instance by its kind gives test names ending in /segv, /abort, /exception and
// /qfatal.
INSTANTIATE_TEST_SUITE_P(Kinds, CrashKinds, ::testing::ValuesIn(kKinds),
                         [](const auto &info) { return std::string(info.param.kind); });

// Each test gets a record server whose crash path the reporter is pointed at. It also gets a
// question capture and a connection counter, both built before SetUp runs.
class CrashSending : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The served folder is created before the server starts on it. Reports the server accepts
        // land under mailbox/crash-reports, which delivered lists.
        QDir().mkpath(test::home() + QStringLiteral("/served"));
        server = test::startRecordServer(test::home() + QStringLiteral("/served"), test::home() + QStringLiteral("/mailbox"));
        // The server's token and the environment's credential are the same value, so sends succeed
        // unless a case changes the environment, as ARefusedSendKeepsTheReportForTheNextStart
        // does.
        server->setCrashToken(QStringLiteral("crash-credential-of-this-test"));
        // submissionAddress reads LUMORA_CRASH_URL, so reporters built from it send to this
        // server's /crash path.
        qputenv("LUMORA_CRASH_URL", (server->baseUrl() + QStringLiteral("/crash")).toUtf8());
        qputenv("LUMORA_CRASH_SUBMIT_TOKEN", "crash-credential-of-this-test");
    }
    QStringList delivered() const
    {
        return QDir(test::home() + QStringLiteral("/mailbox/crash-reports")).entryList(QDir::Files);
    }
    std::unique_ptr<recordserver::RecordServer> server;
    Questions questions;
    CountingDelegate delegate;
};

TEST_F(CrashSending, SendDeliversTheOfferedTextAndDeletesTheReport)
{
    ASSERT_TRUE(crashChild(QStringLiteral("segv")));
    // start finds the report and asks at once, so the question is already recorded when start
    // returns.
    CrashReporter reporter(CrashReporter::submissionAddress(), &delegate);
    reporter.start();
    ASSERT_EQ(questions.asked.size(), 1);
    const AlertSink::Question &q = questions.asked.first();
    EXPECT_EQ(q.yes, QStringLiteral("Send"));
    EXPECT_EQ(q.no, QStringLiteral("Don't Send"));
    ASSERT_EQ(reporter.pending().size(), 1);
    const QString file = reporter.pending().first().file;
    EXPECT_EQ(q.details, reporter.pending().first().text()) << "what is shown is what is sent";
    EXPECT_TRUE(q.details.contains(QLatin1String("crashByNullWrite")));

    // The spy is made before answering, so a sendFinished emitted during the answer is not missed.
    QSignalSpy finished(&reporter, &CrashReporter::sendFinished);
    // Answering yes opens the connection before returning, which is why opened is already 1 on the
    // next line.
    questions.answer(true);
    EXPECT_EQ(delegate.opened, 1) << "the activity shows while the report is on its way";
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_EQ(delegate.closed, 1);
    EXPECT_FALSE(QFile::exists(file)) << "a sent report is deleted";
    const QStringList kept = delivered();
    ASSERT_EQ(kept.size(), 1);
    QFile body(test::home() + QStringLiteral("/mailbox/crash-reports/") + kept.first());
    ASSERT_TRUE(body.open(QIODevice::ReadOnly));
    // The mailbox copy matching the offered text shows the report is sent exactly as it was shown.
    EXPECT_EQ(QString::fromUtf8(body.readAll()), q.details);
}

// The whole application: its start offers the report in a message box over the window that
// shows the text; Send shows the network activity until the server has the report.
TEST_F(CrashSending, TheApplicationOffersTheReportAndShowsTheActivityWhileSending)
{
    ASSERT_TRUE(crashChild(QStringLiteral("exception")));
    AlertSink::install({});   // the application installs its own
    LumoraAppDelegate app;
    ASSERT_TRUE(app.didFinishLaunching());
    LumoraViewController *vc = app.viewController();
    // After launching, the only message box under the view controller is the crash offer; its
    // details sit in a plain text edit.
    const QList<QMessageBox *> boxes = vc->findChildren<QMessageBox *>();
    ASSERT_EQ(boxes.size(), 1);
    QMessageBox *box = boxes.first();
    test::expectAllAccessible(box);
    auto *details = box->findChild<QPlainTextEdit *>();
    ASSERT_TRUE(details);
    ASSERT_EQ(app.crashReporter()->pending().size(), 1);
    EXPECT_EQ(details->toPlainText(), app.crashReporter()->pending().first().text());
    QAbstractButton *send = nullptr;
    QStringList texts;
    // Gathers every button's text and keeps the Send button, so the count check below also catches
    // extra buttons.
    for (QAbstractButton *b : box->buttons()) {
        texts << b->text();
        if (b->text() == QStringLiteral("Send"))
            send = b;
    }
    EXPECT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts.contains(QStringLiteral("Don't Send")));
    ASSERT_TRUE(send);
    EXPECT_TRUE(vc->networkActivityIndicator()->isHidden());

    QSignalSpy finished(app.crashReporter(), &CrashReporter::sendFinished);
    // click answers synchronously, so the indicator is already visible before any network reply
    // arrives.
    send->click();
    EXPECT_FALSE(vc->networkActivityIndicator()->isHidden()) << "shown while the report is on its way";
    ASSERT_TRUE(finished.wait(30000));
    EXPECT_TRUE(finished.first().first().toBool());
    EXPECT_TRUE(vc->networkActivityIndicator()->isHidden()) << "hidden once it has arrived";
    EXPECT_EQ(delivered().size(), 1);
    EXPECT_TRUE(app.crashReporter()->pending().isEmpty());
}

TEST_F(CrashSending, ARefusedSendKeepsTheReportForTheNextStart)
{
    struct Case {
        const char *why;
        QByteArray token;   // sent with the report
        QString address;    // empty: the server's
    } cases[] = {
        {"wrong credential", "not-the-credential", {}},
        {"no credential", "", {}},
        {"plain http to a host other than 127.0.0.1", "crash-credential-of-this-test",
         QStringLiteral("http://localhost:%1/crash").arg(server->port())},
        {"no such address on the server", "crash-credential-of-this-test", server->baseUrl() + QStringLiteral("/crash/elsewhere")},
    };
    // One report serves every case, since each refused send keeps the file for the next reporter
    // to offer.
    ASSERT_TRUE(crashChild(QStringLiteral("abort")));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.why);
        // An empty token unsets the variable rather than setting it empty, so that case runs with
        // no credential in the environment.
        if (c.token.isEmpty())
            qunsetenv("LUMORA_CRASH_SUBMIT_TOKEN");
        else
            qputenv("LUMORA_CRASH_SUBMIT_TOKEN", c.token);
        questions.asked.clear();
        // An empty address takes submissionAddress, which the fixture points at the server's
        // /crash path.
        CrashReporter reporter(c.address.isEmpty() ? CrashReporter::submissionAddress() : c.address, &delegate);
        reporter.start();
        ASSERT_EQ(reporter.pending().size(), 1);
        const QString file = reporter.pending().first().file;
        QSignalSpy finished(&reporter, &CrashReporter::sendFinished);
        ASSERT_EQ(questions.asked.size(), 1);
        questions.answer(true);
        // The result may already have been emitted while answering. wait only sees later
        // emissions, so it is called only when the spy is still empty.
        ASSERT_TRUE(finished.size() == 1 || finished.wait(30000));
        EXPECT_FALSE(finished.first().first().toBool());
        EXPECT_TRUE(QFile::exists(file)) << "kept for the next start";
        // Equal counts hold both when the connection was opened and closed and when none was
        // opened.
        EXPECT_EQ(delegate.opened, delegate.closed);
    }
    EXPECT_TRUE(delivered().isEmpty());
}

TEST(CrashReporterAddress, HttpsOrLoopbackHttpOnly)
{
    struct Case {
        const char *url;
        bool accepted;
    } cases[] = {
        {"https://reports.example.org/crash", true}, {"http://127.0.0.1:8042/crash", true},
        {"http://localhost:8042/crash", false},      {"http://reports.example.org/crash", false},
        {"ftp://127.0.0.1/crash", false},            {"not an address", false},
        {"https:///crash", false},
    };
    for (const Case &c : cases)
        EXPECT_EQ(CrashReporter::acceptable(QUrl(QString::fromLatin1(c.url))), c.accepted) << c.url;
    // LUMORA_CRASH_URL wins when set. Once it is unset, LUMORA_CRASH_SUBMIT_URL is used, as the
    // next check shows.
    qputenv("LUMORA_CRASH_URL", "https://override.example.org/crash");
    EXPECT_EQ(CrashReporter::submissionAddress(), QStringLiteral("https://override.example.org/crash"));
    qunsetenv("LUMORA_CRASH_URL");
    qputenv("LUMORA_CRASH_SUBMIT_URL", "https://setting.example.org/crash");
    EXPECT_EQ(CrashReporter::submissionAddress(), QStringLiteral("https://setting.example.org/crash"));
}

TEST(CrashReports, DontSendDeletesTheReportAndOffersTheNext)
{
    // Two crashes leave two reports, offered oldest first: the segv report, then the qfatal
    // report.
    ASSERT_TRUE(crashChild(QStringLiteral("segv")));
    ASSERT_TRUE(crashChild(QStringLiteral("qfatal")));
    Questions questions;
    CountingDelegate delegate;
    // A loopback http address passes acceptable, but it is never contacted, since both reports are
    // declined.
    CrashReporter reporter(QStringLiteral("http://127.0.0.1:1/crash"), &delegate);
    reporter.start();
    ASSERT_EQ(reporter.pending().size(), 2);
    ASSERT_EQ(questions.asked.size(), 1) << "one report at a time";
    const QString first = reporter.pending().first().file;
    // Declining deletes that report at once and asks about the next before returning.
    questions.answer(false);
    EXPECT_FALSE(QFile::exists(first));
    ASSERT_EQ(questions.asked.size(), 2);
    EXPECT_TRUE(questions.asked[1].details.contains(QLatin1String("crashByQFatal")));
    questions.answer(false);
    EXPECT_TRUE(QDir(reportsDir()).entryList({QStringLiteral("*.crash")}, QDir::Files).isEmpty());
    EXPECT_EQ(delegate.opened, 0) << "nothing was sent";
}

TEST(CrashReports, DamagedReportsAreSkippedAndRemoved)
{
    ASSERT_TRUE(crashChild(QStringLiteral("segv")));
    const QString dir = reportsDir();
    const QStringList names = QDir(dir).entryList({QStringLiteral("*.crash")}, QDir::Files);
    ASSERT_EQ(names.size(), 1);
    QFile whole(dir + QLatin1Char('/') + names.first());
    ASSERT_TRUE(whole.open(QIODevice::ReadOnly));
    const QByteArray text = whole.readAll();
    whole.close();
    // The end marker must exist and must not start the file, so the cut copies below really lack
    // it.
    const qsizetype end = text.indexOf("end of report");
    ASSERT_GT(end, 0);
    // Collecting must drop all six copies, including the .part file, whose name does not end in
    // .crash.
    struct Case {
        const char *name;
        QByteArray bytes;
    } damaged[] = {
        {"crash-20000101-000000-000-1.crash", text.left(end)},                        // cut short before the end line
        {"crash-20000101-000000-000-2.crash", text.left(text.size() / 2)},            // cut in the middle
        {"crash-20000101-000000-000-3.crash", QByteArray()},                          // empty
        {"crash-20000101-000000-000-4.crash", text.mid(text.indexOf('\n') + 1)},      // no first line
        {"crash-20000101-000000-000-5.crash", QByteArray(text).replace("frames:\n", "")},  // a section missing
        {"crash-20000101-000000-000-6.crash.part", text.left(end)},                   // the handler was still writing
    };
    for (const Case &c : damaged) {
        QFile f(dir + QLatin1Char('/') + QLatin1String(c.name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(c.bytes);
    }
    const QList<CrashReport> reports = collectCrashReports(dir);
    ASSERT_EQ(reports.size(), 1);
    EXPECT_EQ(QFileInfo(reports.first().file).fileName(), names.first());
    // The folder listing equals the single name from before, so collecting also deleted every
    // damaged file.
    EXPECT_EQ(QDir(dir).entryList(QDir::Files), names) << "every damaged file is removed";
}

TEST(CrashReports, AtMostTenAreKeptTheOldestRemoved)
{
    ASSERT_TRUE(crashChild(QStringLiteral("abort")));
    const QString dir = reportsDir();
    const QString original = dir + QLatin1Char('/') + QDir(dir).entryList({QStringLiteral("*.crash")}, QDir::Files).first();
    QStringList names;
    // Days follow i % 9 + 1, so i = 0..8 give 01..09 and i = 9..12 give 01..04 again; the suffix
    // 100 + i keeps names apart. By name, the oldest three are day 01 with 100 and 109, then day
    // 02 with 101.
    for (int i = 0; i < 13; ++i) {
        names << QStringLiteral("crash-2026010%1-000000-000-%2.crash").arg(i % 9 + 1).arg(100 + i);
        ASSERT_TRUE(QFile::copy(original, dir + QLatin1Char('/') + names.last()));
    }
    ASSERT_TRUE(QFile::remove(original));
    // Sorting by name matches the QDir::Name listing below, and the date leading each name makes
    // that order oldest first.
    names.sort();
    const QList<CrashReport> reports = collectCrashReports(dir);
    ASSERT_EQ(reports.size(), 10);
    QStringList left = QDir(dir).entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(left, names.mid(3)) << "the three oldest went";
    EXPECT_EQ(QFileInfo(reports.first().file).fileName(), names[3]) << "oldest first";
}

// A program installed under the user's folders shows by its file name alone: the folder's
// name may be a person's.
TEST(CrashReports, AProgramUnderLumoraHomeIsNamedByItsFileOnly)
{
    // The copy sits in a folder under the test home whose name reads like a person's.
    const QString copy = test::home() + QStringLiteral("/Documents/Jane Doe/lumora-crash-child");
    ASSERT_TRUE(QDir().mkpath(QFileInfo(copy).path()));
    ASSERT_TRUE(QFile::copy(childProgram(), copy));
    // The report comes from the copy, so its program path runs through that folder.
    ASSERT_TRUE(crashChild(QStringLiteral("segv"), copy));
    const QList<CrashReport> reports = collectCrashReports(reportsDir());
    ASSERT_EQ(reports.size(), 1);
    QFile file(reports.first().file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray raw = file.readAll();
    EXPECT_FALSE(raw.contains("Jane Doe"));
    EXPECT_FALSE(raw.contains(test::home().toUtf8()));
    EXPECT_EQ(reports.first().program, QStringLiteral("[hidden]/lumora-crash-child"));
    // The program also appears in the module list, and there too only under the hidden prefix.
    const auto module = std::find_if(reports.first().modules.begin(), reports.first().modules.end(),
                                     [](const CrashReport::Module &m) { return m.path == QStringLiteral("[hidden]/lumora-crash-child"); });
    EXPECT_NE(module, reports.first().modules.end()) << raw.toStdString();
    EXPECT_FALSE(reports.first().text().contains(QLatin1String("Jane Doe")));
}

TEST(CrashReports, AReportWithTheSampleLibraryOpenNamesNoPatient)
{
    // The library child installs the sample library into this test's home before crashing, so the
    // store opened below holds what it had open.
    ASSERT_TRUE(crashChild(QStringLiteral("library")));
    const QList<CrashReport> reports = collectCrashReports(reportsDir());
    ASSERT_EQ(reports.size(), 1);
    QFile file(reports.first().file);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString raw = QString::fromUtf8(file.readAll());
    // Both the raw file and the sent text are checked, since the text may differ from the file's
    // bytes.
    const QString sent = reports.first().text();
    EXPECT_TRUE(reports.first().actions.contains(QStringLiteral("view-opened 1"))) << "the stack viewer was open";
    EXPECT_TRUE(sent.contains(QLatin1String("crashByNullWrite"))) << sent.toStdString();

    QString error;
    auto store = RecordStore::open(RecordStore::defaultPath(), &error);
    ASSERT_TRUE(store) << error.toStdString();
    // Every identifying value of every patient, study and series becomes a string that neither the
    // file nor the sent text may contain.
    QStringList secrets;
    for (const auto &patient : store->patients()) {
        secrets << patient->patientId() << patient->name() << patient->dob() << patient->ssn();
        // A name's parts alone identify as well ("DOE^JANE", "Jane Doe").
        for (const QString &part : patient->name().split(QRegularExpression(QStringLiteral("[\\^, ]+")), Qt::SkipEmptyParts))
            if (part.size() >= 3)
                secrets << part;
        for (const auto &study : patient->studies()) {
            secrets << study->studyId();
            for (const auto &series : study->series())
                secrets << series->seriesId();
        }
    }
    // An empty secret would be found in any text and fail every check, so empty values are
    // dropped.
    secrets.removeAll(QString());
    ASSERT_GE(store->patients().size(), size_t(3)) << "the sample library is installed";
    for (const QString &secret : secrets) {
        // Case is ignored, so a value written in other letter case still counts as found.
        EXPECT_FALSE(raw.contains(secret, Qt::CaseInsensitive)) << "the report file names " << secret.toStdString();
        EXPECT_FALSE(sent.contains(secret, Qt::CaseInsensitive)) << "the sent text names " << secret.toStdString();
    }
    // Both the test home and the real home folder are checked, each with a trailing slash so that
    // only paths beneath them count.
    for (const QString &folder : {test::home(), QDir::homePath()})
        EXPECT_FALSE(sent.contains(folder + QLatin1Char('/'))) << "a path under " << folder.toStdString();
}

}
