// The application's one thumbnail maker: the grid's fit, PNG files written owner-only, the
// same bytes from a worker pool as from one thread, alerts of failed renders reaching the
// application's thread.
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/ThumbnailMaker.h"
#include "platform/AlertSink.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QFile>
#include <QImage>
#include <QMutex>
#include <QTest>
#include <QThread>
#include <QThreadPool>
#include <gtest/gtest.h>

using namespace lumora;
using dicomtest::TestFile;

namespace {

// Rows go before columns in TestFile::mono. The seed shifts the ramp's ends so each file's pixels,
// and so its PNG, differ.
QString monoFile(const QString &name, int columns, int rows, int seed = 0)
{
    TestFile f;
    f.mono(rows, columns, dicomtest::ramp(columns * rows, seed, 3000 + seed));
    return f.save(test::inHome(name));
}

// An unreadable file yields an empty array, which the callers' isEmpty checks catch.
QByteArray readAll(const QString &file)
{
    QFile f(file);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

TEST(Thumbnail, FitsTheGridCell)
{
    struct Case {
        const char *name;
        int columns, rows;
        bool colour;
        QSize expected;
    } cases[] = {
        {"square CT", 512, 512, false, QSize(180, 180)},
        {"landscape colour", 640, 480, true, QSize(192, 144)},
        {"tall", 256, 1024, false, QSize(45, 180)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        TestFile f;
        if (c.colour)
            f.rgb(c.rows, c.columns, std::vector<uint8_t>(size_t(c.columns) * c.rows * 3, 90));
        else
            f.mono(c.rows, c.columns, dicomtest::ramp(c.columns * c.rows, 0, 4000));
        const QString dicom = f.save(test::inHome(QStringLiteral("%1.dcm").arg(c.name)));
        const QString png = test::inHome(QStringLiteral("%1.png").arg(c.name));
        // write returns the thumbnail it rendered and saves it as PNG. Both the returned and the
        // reloaded image must match the cell fit.
        const QImage made = ThumbnailMaker::write(dicom, png);
        EXPECT_EQ(made.size(), c.expected);
        const QImage stored(png);
        EXPECT_EQ(stored.size(), c.expected);
        // Group and other read bits must both be clear, which leaves the PNG readable by its owner
        // only.
        EXPECT_EQ(QFile(png).permissions() & (QFile::ReadGroup | QFile::ReadOther), 0) << "owner-only";
    }
}

TEST(Thumbnail, CountsRenders)
{
    const QString dicom = monoFile("count.dcm", 64, 64);
    const quint64 before = ThumbnailMaker::renderCount();
    // make and write each count one render, so the counter rises by exactly 2 however many tests
    // ran before.
    ThumbnailMaker::make(dicom);
    ThumbnailMaker::write(dicom, test::inHome("count.png"));
    EXPECT_EQ(ThumbnailMaker::renderCount(), before + 2);
}

// A pool of threads writes exactly what one thread writes.
TEST(Thumbnail, WorkerPoolWritesTheSameFiles)
{
    const int count = 24;
    QStringList files;
    for (int i = 0; i < count; ++i)
        files << monoFile(QStringLiteral("s%1.dcm").arg(i), 256, 256, i * 37);
    // The single-thread run comes first and writes the reference files the pool's files are
    // compared against.
    for (int i = 0; i < count; ++i)
        ASSERT_FALSE(ThumbnailMaker::write(files[i], test::inHome(QStringLiteral("seq%1.png").arg(i))).isNull());

    QThreadPool pool;
    pool.setMaxThreadCount(4);
    for (int i = 0; i < count; ++i)
        pool.start([&files, i] { ThumbnailMaker::write(files[i], test::inHome(QStringLiteral("pool%1.png").arg(i))); });
    pool.waitForDone();
    for (int i = 0; i < count; ++i) {
        const QByteArray sequential = readAll(test::inHome(QStringLiteral("seq%1.png").arg(i)));
        ASSERT_FALSE(sequential.isEmpty());
        // Byte equality of the PNGs means concurrent renders produced the same pixels and encoding
        // as sequential ones.
        EXPECT_EQ(readAll(test::inHome(QStringLiteral("pool%1.png").arg(i))), sequential) << i;
    }
}

// A file that does not render on a worker: no PNG, the error logged, and the DICOM layer's
// alert delivered on the application's thread.
TEST(Thumbnail, FailureOnAWorkerAlertsOnTheMainThread)
{
    QStringList titles;
    QList<QThread *> threads;
    AlertSink::install([&](const QString &title, const QString &, const QString &) {
        titles << title;
        threads << QThread::currentThread();
    });
    const QString bad = test::writeFile(QStringLiteral("bad.dcm"), QByteArray("not a DICOM file"));
    const QString png = test::inHome("bad.png");
    Log::Capture log;
    // Starting from a non-null image means the isNull check below can only pass if write really
    // returned a null image.
    QImage result(1, 1, QImage::Format_Grayscale8);
    QThread *worker = QThread::create([&] { result = ThumbnailMaker::write(bad, png); });
    worker->start();
    worker->wait();
    // Deleted only after wait(), so the thread has finished before its object goes.
    delete worker;
    EXPECT_TRUE(result.isNull());
    // A failed render leaves no PNG behind.
    EXPECT_FALSE(QFile::exists(png));
    EXPECT_TRUE(log.contains(QStringLiteral("save thumbnail ERROR: ") + png));
    // qWaitFor spins the event loop, which lets the alert posted from the worker be delivered here
    // on the application's thread.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !titles.isEmpty(); }, 2000));
    EXPECT_EQ(titles.first(), "Error: Unable to load DICOM file: Invalid DICOM file");
    EXPECT_EQ(threads.first(), QCoreApplication::instance()->thread());
    AlertSink::install(nullptr);
}

}
