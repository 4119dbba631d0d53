// bench_grid: thumbnails of 100 stored 512 x 512 CT slices through the application's
// ThumbnailMaker against a bare DCMTK loop (load + min-max window + scale to 192 wide + PNG
// write), both single-threaded and in the same run; then the maker on the grid's worker pool;
// then the grid of a 1,000-image series with stored thumbnails: time to first paint.
// Prints figures and ratios; asserts nothing.

#include "dicom/DicomCodecs.h"
#include "dicom/ThumbnailMaker.h"
#include "platform/AlertPresenter.h"
#include "platform/Orientation.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"
#include "viewer/GridView.h"
#include "viewer/ThumbImageView.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QThreadPool>

#include <dcmtk/config/osconfig.h>
#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>
#include <dcmtk/dcmimage/dipipng.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace lumora;

namespace {

// Writes one synthetic 512 x 512 signed 16-bit CT slice: a disc of soft-tissue values in air. The
// stored value is hu + 1024 to match the rescale intercept of -1024, so air at -1000 HU is stored
// as 24. The disc radius is 150 + seed % 60: seed 0 gives 150, seed 59 gives 209, and seed 60
// gives 150 again.
void writeCtSlice(const QString &path, int seed)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    // The SOP instance UID and the instance number both come from seed + 1, so seed 0 gives
    // "2.25.1" and instance 1.
    ds->putAndInsertString(DCM_SOPInstanceUID, QByteArray("2.25.").append(QByteArray::number(seed + 1)).constData());
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_InstanceNumber, QByteArray::number(seed + 1).constData());
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertUint16(DCM_Rows, 512);
    ds->putAndInsertUint16(DCM_Columns, 512);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    std::vector<Uint16> px(512 * 512);
    const int r = 150 + seed % 60;
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int dx = x - 256, dy = y - 256;
            // Inside the disc the value is 40 + (x*7 + y*13 + seed) % 60, so 40..99 HU; outside it
            // is -1000 HU.
            const int hu = dx * dx + dy * dy < r * r ? 40 + (x * 7 + y * 13 + seed) % 60 : -1000;
            // Rows are laid out one after another (y * 512 + x). Every value lies in 24..1123, so
            // the signed-to-unsigned casts keep the bits unchanged.
            px[size_t(y) * 512 + size_t(x)] = Uint16(Sint16(hu + 1024));
        }
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
}

// The minimal DCMTK program: load, min-max window, 8-bit scaled copy, PNG through DCMTK.
bool bareThumbnail(const QString &dicom, const QString &png)
{
    // Loads the whole file through DCMTK's image layer; any status other than EIS_Normal ends the
    // thumbnail with false.
    DicomImage image(QFile::encodeName(dicom).constData(), 0, 0, 0);
    if (image.getStatus() != EIS_Normal)
        return false;
    // The window is taken from the image's own lowest and highest pixel values, not from window
    // tags.
    image.setMinMaxWindow(0);
    // A height of 0 lets DCMTK derive the height from the aspect ratio, so 512 x 512 becomes 192 x
    // 192. The unique_ptr owns the scaled copy.
    std::unique_ptr<DicomImage> scaled(image.createScaledImage(192UL, 0UL, 1, 0));
    if (!scaled)
        return false;
    FILE *out = std::fopen(QFile::encodeName(png).constData(), "wb");
    if (!out)
        return false;
    DiPNGPlugin plugin;
    // The plugin returns nonzero on success. The file is closed before the result is checked, so
    // it is closed on failure too.
    const int ok = scaled->writePluginFormat(&plugin, out);
    std::fclose(out);
    return ok != 0;
}

// Takes the vector by value, so the sort leaves the caller's vector in its order. For 5 values it
// returns index 2; for an even count it returns the upper of the two middle values. The vector
// must not be empty.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// Presenter that shows nothing and always reports no alert shown, so the grid runs without
// dialogs.
class NoAlerts : public AlertPresenter {
public:
    void showAlert(int) override {}
    void closeAlert() override {}
    bool alertShown() const override { return false; }
};

// Reports the first paint of a widget.
class PaintWatch : public QObject {
public:
    // Must be set before the watched widget paints; it is dereferenced on the first paint event.
    QElapsedTimer *clock = nullptr;
    // Stays -1 until a paint event arrives.
    qint64 firstPaintNs = -1;
    bool eventFilter(QObject *, QEvent *event) override
    {
        // Only the first paint is recorded; later paints leave the value alone.
        if (event->type() == QEvent::Paint && firstPaintNs < 0)
            firstPaintNs = clock->nsecsElapsed();
        // Returning false passes the event on, so the widget still paints normally.
        return false;
    }
};

// Puts one study with one series of 1,000 instances into the store, all sharing one thumbnail PNG,
// then times the grid from its construction.
void gridOfThousand(const QString &samplePng)
{
    const int count = 1000;
    QString error;
    std::unique_ptr<RecordStore> store = RecordStore::open(RecordStore::defaultPath(), &error);
    if (!store) {
        std::printf("store: %s\n", qPrintable(error));
        return;
    }
    auto study = store->insertNew<Study>();
    study->setStudyId(QStringLiteral("2.25.1000"));
    auto series = store->insertNew<Series>();
    series->setSeriesId(QStringLiteral("2.25.1000.1"));
    series->setSeriesDesc(QStringLiteral("BENCH"));
    series->setModality(QStringLiteral("CT"));
    series->setNumSeriesRelatedInstance(QString::number(count));
    study->addSeriesObject(series);
    RecordFiles::createRecordFolder(study->studyId());
    // Reads the sample PNG once. If the open fails, readAll gives empty bytes and every thumbnail
    // file is empty.
    const QByteArray png = [&] {
        QFile f(samplePng);
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    // Instance ids run 1..count. Only the thumbnail file is written; the image paths are recorded
    // but no file is written at them.
    for (int n = 1; n <= count; ++n) {
        auto instance = store->insertNew<Instance>();
        instance->setInstanceId(n);
        instance->setFilePath(RecordFiles::imagePath(study->studyId(), series->seriesId(), n));
        instance->setThumbnail(RecordFiles::imageThumbnailPath(study->studyId(), series->seriesId(), n));
        series->addInstancesObject(instance);
        QFile out(RecordFiles::absolute(instance->thumbnail()));
        out.open(QIODevice::WriteOnly);
        out.write(png);
    }
    // Saved before the grid exists, so the grid reads a complete series.
    store->save();

    NoAlerts alerts;
    QElapsedTimer clock;
    PaintWatch watch;
    watch.clock = &clock;
    // The clock starts before GridView is constructed, so every figure includes construction and
    // setup.
    clock.start();
    GridView grid(*store, alerts, [](const QString &) { return true; });
    grid.setSeriesID(series->seriesId());
    grid.setOrientation(Orientation::Portrait);
    grid.resize(fullScreenSize(Orientation::Portrait));
    grid.installEventFilter(&watch);
    qint64 builtNs = -1;
    // builtNs stays -1 if gridBuilt never fires.
    QObject::connect(&grid, &GridView::gridBuilt, &grid, [&] { builtNs = clock.nsecsElapsed(); });
    grid.viewWillAppear();
    grid.show();
    // True only when at least upTo cells exist and each of the first upTo has its thumbnail.
    auto shown = [&](int upTo) {
        const auto cells = grid.thumbViewsArray();
        if (cells.size() < upTo)
            return false;
        for (int i = 0; i < upTo; ++i)
            if (!cells[i]->hasThumbnail())
                return false;
        return true;
    };
    // qWaitFor runs the event loop until the predicate holds or the timeout in milliseconds
    // passes. After a timeout, paintNs stays -1 and the later figures are simply the clock at the
    // timeout.
    QTest::qWaitFor([&] { return watch.firstPaintNs >= 0; }, 10000);
    const qint64 paintNs = watch.firstPaintNs;
    QTest::qWaitFor([&] { return shown(20); }, 10000);
    const qint64 pageNs = clock.nsecsElapsed();
    QTest::qWaitFor([&] { return shown(count); }, 60000);
    const qint64 allNs = clock.nsecsElapsed();
    std::printf("grid of a %d-image series with stored thumbnails (portrait)\n", count);
    std::printf("  first paint:                    %8.1f ms (target <= 200)\n", double(paintNs) / 1e6);
    std::printf("  cells placed (setupThumbnails): %8.1f ms\n", double(builtNs) / 1e6);
    std::printf("  first page (20) of thumbnails:  %8.1f ms\n", double(pageNs) / 1e6);
    std::printf("  all %d thumbnails shown:       %8.1f ms\n", count, double(allNs) / 1e6);
}

}

int main(int argc, char **argv)
{
    // Offscreen by default so the bench runs without a display; a platform already chosen is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Declared before QApplication, so it outlives the application; LUMORA_HOME is set only if
    // unset, and before the application starts.
    QTemporaryDir home;
    if (qEnvironmentVariableIsEmpty("LUMORA_HOME"))
        qputenv("LUMORA_HOME", home.path().toUtf8());
    QApplication app(argc, argv);
    dicom::registerCodecs();
    // argv[1] sets the rounds, at least 1: a non-number gives atoi 0, which becomes 1. The default
    // is 5.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    const int files = 100;

    QTemporaryDir dir;
    QStringList dicoms;
    for (int i = 0; i < files; ++i) {
        dicoms << dir.filePath(QStringLiteral("ct%1.dcm").arg(i));
        writeCtSlice(dicoms.last(), i);
    }
    // For example, png("ours", 3) gives <dir>/ours3.png.
    auto png = [&](const char *kind, int i) { return dir.filePath(QStringLiteral("%1%2.png").arg(QLatin1String(kind)).arg(i)); };

    auto oursLoop = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < files; ++i)
            if (ThumbnailMaker::write(dicoms[i], png("ours", i)).isNull())
                std::fprintf(stderr, "thumbnail failed\n");
        // Each loop returns its total in nanoseconds.
        return double(t.nsecsElapsed());
    };
    auto bareLoop = [&] {
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < files; ++i)
            if (!bareThumbnail(dicoms[i], png("bare", i)))
                std::fprintf(stderr, "bare thumbnail failed\n");
        return double(t.nsecsElapsed());
    };
    const int threads = QThread::idealThreadCount();
    auto poolLoop = [&] {
        QThreadPool pool;
        pool.setMaxThreadCount(threads);
        QElapsedTimer t;
        t.start();
        for (int i = 0; i < files; ++i)
            pool.start([&, i] { ThumbnailMaker::write(dicoms[i], png("pool", i)); });
        pool.waitForDone();
        return double(t.nsecsElapsed());
    };

    // The warm-up results are discarded.
    oursLoop();   // warm-up: page cache, dictionaries, codecs
    bareLoop();
    std::vector<double> ours, bare, pooled;
    // Odd rounds run ThumbnailMaker first, even rounds the bare loop first, so neither always
    // finds the cache as the other left it.
    for (int r = 0; r < rounds; ++r) {   // interleaved, alternating order
        if (r % 2) {
            ours.push_back(oursLoop());
            bare.push_back(bareLoop());
        } else {
            bare.push_back(bareLoop());
            ours.push_back(oursLoop());
        }
        pooled.push_back(poolLoop());
    }
    // Medians are in nanoseconds: a median of 300e6 prints as 300.0 ms and 3.00 ms each for 100
    // files.
    const double mo = median(ours), mb = median(bare), mp = median(pooled);
    std::printf("thumbnails of %d stored 512x512 CT slices, %d rounds (median of the round totals)\n", files, rounds);
    std::printf("  ThumbnailMaker, one thread:          %8.1f ms (%.2f ms each)\n", mo / 1e6, mo / 1e6 / files);
    std::printf("  bare DCMTK loop, one thread:         %8.1f ms (%.2f ms each)\n", mb / 1e6, mb / 1e6 / files);
    std::printf("  ratio: %.3f (target <= 1.10)\n", mo / mb);
    std::printf("  ThumbnailMaker on a pool of %d:       %8.1f ms, %.2f x the bare loop (target < 1)\n", threads,
                mp / 1e6, mp / mb);

    // The first thumbnail ThumbnailMaker wrote serves as the stored PNG for all 1,000 instances.
    gridOfThousand(png("ours", 0));
    return 0;
}
