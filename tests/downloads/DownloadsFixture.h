/*
 * Provides a gtest fixture for the download tests. SetUp resets user settings, starts the
 * companion record server over the demo library, and opens the record store. It then adds one
 * account pointing at that server and one patient, and builds the storage limits and download
 * queue. The queue reports alerts to an AlertRecorder and its read-outs to a ReadOuts view, both
 * kept as plain members the tests inspect. Helpers add served series to the store, queue them,
 * wait on queue state, and compare files on disk with the server's bytes and request log. Teardown
 * and restart release the queue, limits and store in that order, since each refers to the ones
 * after it.
 */
#pragma once
#include "RecordServerForTests.h"
#include "RecordServer.h"
#include "TestSupport.h"
#include "downloads/DownloadManagerView.h"
#include "downloads/DownloadQueue.h"
#include "downloads/StorageLimits.h"
#include "platform/AlertPresenter.h"
#include "platform/Settings.h"
#include "store/RecordFiles.h"
#include "store/RecordFormats.h"
#include "store/RecordStore.h"

#include <QDateTime>
#include <QFile>
#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>

// Readable QString values in failure messages.
inline void PrintTo(const QString &s, std::ostream *os) { *os << '"' << s.toStdString() << '"'; }

namespace lumora::test {

// Keeps every alert code in the order raised, so tests compare the whole list; alertShown answers
// false, so the queue never sees an alert on screen.
class AlertRecorder : public AlertPresenter {
public:
    void showAlert(int code) override { codes << code; }
    void closeAlert() override {}
    bool alertShown() const override { return false; }
    QList<int> codes;
};

// The read-outs the queue writes, as a panel would show them.
class ReadOuts : public DownloadManagerView {
public:
    void setSeriesLine(const QString &t) override { seriesLines << t; }
    void setActivityLine(const QString &t) override { activityLines << t; }
    void setImageProgress(double f) override { imageBar = f; }
    void setSeriesProgress(double f) override { seriesBar = f; }
    void setPause(bool p) override { paused = p; }
    void updateQueueTable() override { ++tableUpdates; }
    void removeSeries(const QString &id) override { removed << id; }
    // The line lists keep every value written, in order, so a test can check the last one or look
    // for any earlier one; the bars and the pause flag keep only the latest value.
    QStringList seriesLines, activityLines, removed;
    double imageBar = 0, seriesBar = 0;
    bool paused = false;
    int tableUpdates = 0;
};

// A store with one server account on a companion record server over the demo library, and
// a download queue whose free space the test sets.
class DownloadsFixture : public ::testing::Test {
protected:
    static constexpr qint64 MB = 1024 * 1024;

    void SetUp() override
    {
        // Each test starts from the default user settings, so a setting such as DownloadPaused
        // left by an earlier test does not carry over.
        ASSERT_TRUE(Settings::write(Settings::File::User, Settings::userDefaults()));
        server = startRecordServer(QStringLiteral(LUMORA_DOWNLOADS_TEST_DATA) + QStringLiteral("/library"), home() + QStringLiteral("/mailbox"));
        ASSERT_FALSE(HasFailure());
        openStore();
        auto a = store->insertNew<Account>();
        a->setAccountId(QStringLiteral("acct-1"));
        a->setName(QStringLiteral("Radiology"));
        a->setServer(server->baseUrl());
        a->setUsername(QStringLiteral("clinician"));
        a->setPassword(QStringLiteral("secret"));
        patient = store->insertNew<Patient>();
        patient->setPatientId(QStringLiteral("MRN1"));
        ASSERT_TRUE(store->save());
        startEngine();
    }

    void TearDown() override
    {
        // The queue refers to the limits and the store, and the limits to the store, so each is
        // released before what it refers to; the server stops last.
        queue.reset();
        limits.reset();
        store.reset();
        stopRecordServer(*server);
    }

    void openStore()
    {
        QString error;
        store = RecordStore::open(RecordStore::defaultPath(), &error);
        ASSERT_TRUE(store) << error.toStdString();
        // In SetUp this finds nothing yet and patient is set just after; after a restart it
        // fetches MRN1 again from the newly opened store.
        patient = store->lookForExistingPatient(QStringLiteral("MRN1"));
    }

    void startEngine()
    {
        // The path argument is ignored: free space comes from freeSpace when a test sets it,
        // otherwise from freeBytes (10 GiB by default), read anew on each call.
        limits = std::make_unique<StorageLimits>(*store, [this](const QString &) { return freeSpace ? freeSpace() : freeBytes; });
        queue = std::make_unique<DownloadQueue>(*store, *limits, &alerts);
        queue->setManagerView(&readOuts);
    }

    // A restart: the engine and the store go, new ones open the same file.
    void restart()
    {
        queue.reset();
        limits.reset();
        store.reset();
        openStore();
        startEngine();
    }

    // The served series with at least `minImages` images, in library order.
    QList<const recordserver::SeriesEntry *> servedSeries(int minImages) const
    {
        QList<const recordserver::SeriesEntry *> found;
        for (const auto &study : server->library().studies())
            for (const auto &series : study.series)
                if (series.files.size() >= minImages)
                    found << &series;
        return found;
    }

    // The first series of each of the first `n` served studies.
    QList<const recordserver::SeriesEntry *> firstSeriesOfStudies(int n) const
    {
        // found.size() < n stops adding after n studies while the loop still walks the rest;
        // studies without series are skipped and do not count towards n.
        QList<const recordserver::SeriesEntry *> found;
        for (const auto &study : server->library().studies())
            if (found.size() < n && !study.series.isEmpty())
                found << &study.series.first();
        return found;
    }

    const recordserver::StudyEntry *studyOf(const QString &seriesUid) const
    {
        for (const auto &study : server->library().studies())
            for (const auto &series : study.series)
                if (series.uid == seriesUid)
                    return &study;
        // addSeries uses the result without a check, so it must be given a series the server
        // actually serves.
        return nullptr;
    }

    // The series as the series list leaves it; `count` overrides the manifest's image count.
    SeriesPtr addSeries(const recordserver::SeriesEntry &served, int count = 0,
                        const QDateTime &created = QDateTime(QDate(2024, 1, 2), QTime(10, 0)))
    {
        const recordserver::StudyEntry *entry = studyOf(served.uid);
        // Series of one study share one Study record; it and its record folder are created only
        // for the first of them.
        StudyPtr study = store->lookForExistingStudy(entry->uid);
        if (!study) {
            study = store->insertNew<Study>();
            study->setStudyId(entry->uid);
            study->setSource(QStringLiteral("acct-1"));
            study->setCreatedDate(RecordFormats::createdDate(created));
            study->setOwner(patient);
            RecordFiles::createRecordFolder(entry->uid);
        }
        auto series = store->insertNew<Series>();
        series->setSeriesId(served.uid);
        series->setSeriesDesc(served.description);
        // A count of 0 or less keeps the manifest's count; addSeries(x, 3) on a series with more
        // images makes the queue ask for images 1 to 3 only.
        series->setNumSeriesRelatedInstance(QString::number(count > 0 ? count : int(served.files.size())));
        series->setOwner(study);
        EXPECT_TRUE(store->save());
        return series;
    }

    void queueSeries(const SeriesPtr &series)
    {
        series->setIsDownloading(true);
        queue->saveDICOM(series->seriesId());
    }

    bool waitUntil(const std::function<bool()> &done, int ms = 20000) { return QTest::qWaitFor(done, ms); }
    // Both conditions are needed: a paused queue with entries left never counts as idle, so
    // waitIdle on it returns false after 20 s.
    bool waitIdle() { return waitUntil([this] { return queue->queueSize() == 0 && !queue->bDownloading(); }); }
    // Waits until the image under way is `number` of the head series and the one before it
    // is on disk (it is stored while the next one is fetched).
    bool waitInFlight(int number)
    {
        return waitUntil([&] {
            if (!queue->isTransferring() || queue->index() != number)
                return false;
            const SeriesPtr head = store->getCurrentSeries(queue->currentSerieID());
            // Image 1 has no earlier image to check; waitInFlight(5) returns once image 5 is
            // transferring for the head series and image 4's file exists.
            return number == 1 || (head && QFile::exists(imageFile(head, number - 1)));
        });
    }

    static QString imageFile(const SeriesPtr &series, int n)
    {
        return RecordFiles::absolute(RecordFiles::imagePath(series->owner()->studyId(), series->seriesId(), n));
    }
    static QByteArray read(const QString &path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    QByteArray served(const QString &seriesUid, int n) const { return read(server->library().series(seriesUid)->files.at(n - 1)); }

    // Instance numbers the server answered with an image (status 200), in order.
    QList<int> imagesServed(const QString &seriesUid) const
    {
        QList<int> numbers;
        for (const auto &r : server->requests()) {
            // A broken-off answer that started with status 200 still counts, so a retried image
            // can appear twice; tests collapse such repeats with withoutRetries.
            if (r.status != 200 || !r.target.contains(QStringLiteral("RetrieveImage")) || !r.target.contains(seriesUid))
                continue;
            // Takes the text after instanceNumber= up to the next &: for a target ending in
            // instanceNumber=7&x it yields 7; a target without the parameter yields 0.
            numbers << r.target.section(QStringLiteral("instanceNumber="), 1).section(QLatin1Char('&'), 0, 0).toInt();
        }
        return numbers;
    }
    static QList<int> oneTo(int n)
    {
        QList<int> all;
        for (int i = 1; i <= n; ++i)
            all << i;
        return all;
    }

    // Every image of the series on disk, byte for byte the server's, with one Instance each.
    void expectComplete(const SeriesPtr &series, int count)
    {
        for (int n = 1; n <= count; ++n)
            EXPECT_EQ(read(imageFile(series, n)), served(series->seriesId(), n)) << "image " << n;
        // Also checks that nothing was written past the count: for count 3, image 4's file must
        // not exist.
        EXPECT_FALSE(QFile::exists(imageFile(series, count + 1)));
        QList<int> ids;
        for (const InstancePtr &i : series->instances())
            ids << i->instanceId();
        std::sort(ids.begin(), ids.end());
        // The sorted instance ids must equal 1 to count, so a missing or duplicated Instance fails
        // even when every file is right.
        EXPECT_EQ(ids, oneTo(count));
        EXPECT_TRUE(series->downloadComplete());
        EXPECT_FALSE(series->isDownloading());
    }

    std::unique_ptr<recordserver::RecordServer> server;
    std::unique_ptr<RecordStore> store;
    PatientPtr patient;
    qint64 freeBytes = 10 * 1024 * MB;
    std::function<qint64()> freeSpace;   // when set, replaces freeBytes
    AlertRecorder alerts;
    ReadOuts readOuts;
    std::unique_ptr<StorageLimits> limits;
    std::unique_ptr<DownloadQueue> queue;
};

}
