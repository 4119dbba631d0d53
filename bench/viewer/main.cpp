// bench_viewer: the stack viewer's step on the sample CT of lumora-samplegen (512 x 512,
// signed 16-bit) against a bare DCMTK render of the same files, in the same run:
//   (1) one step: load the next file, render, build the 8-bit transformed picture and
//       paint the canvas offscreen, against DicomImage load + min-max + getOutputData(8);
//   (2) steps per second of the stack viewer itself (StackView::onNext + paint);
//   (3) resident memory after stepping through a 1,000-slice series, minus after 10 slices;
//   (4) the first slice on screen after the series is opened (StackView made, series set,
//       appeared, painted: what the main controller's route from a series row does);
//   (5) stepping with prefetch: one step every 16 ms (a 60 Hz key repeat) through the
//       1,000 slices, the time from the step to the painted canvas, the GUI thread's own
//       decodes, and the resident memory growth meanwhile.
//   (6) one frame of a window drag on a 512 x 512 CT slice (the window tool's step, the
//       table, the transformed picture and the canvas paint), against DicomImage::setWindow
//       + getOutputData(8) on an already loaded image.
// Prints the figures and the targets; asserts nothing.
//   bench_viewer [rounds]

#include "dicom/iiDcmSlice.h"
#include "platform/AlertPresenter.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"
#include "viewer/StackView.h"
#include "viewer/VantiroScrollView.h"
#include "viewer/WindowTool.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QFile>
#include <QImage>
#include <QPainter>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace lumora;

namespace {

constexpr int kSeriesLength = 1000;

long residentKb()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    return -1;
}

double bare(const QStringList &files)
{
    QElapsedTimer t;
    t.start();
    unsigned long sum = 0;
    for (const QString &f : files) {
        DicomImage image(QFile::encodeName(f).constData());
        image.setMinMaxWindow(0);
        const void *data = image.getOutputData(8);
        sum += data ? static_cast<const uchar *>(data)[1000] : 0;
    }
    std::fprintf(stderr, "%lu\r", sum % 10);   // keeps the output in use
    return double(t.nsecsElapsed()) / 1e6 / files.size();
}

double canvasSteps(const QStringList &files, VantiroScrollView &canvas, QImage &target)
{
    QElapsedTimer t;
    t.start();
    for (const QString &f : files) {
        canvas.releaseObjects();
        canvas.loadImage(f);
        canvas.fixRotation();
        canvas.setZoomScale(0);
        QPainter p(&target);
        canvas.render(&p);
        p.end();
        // What the event loop does between two steps: drop the replaced image views.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return double(t.nsecsElapsed()) / 1e6 / files.size();
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

double percentile(std::vector<double> v, double p)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[std::min(v.size() - 1, size_t(p * double(v.size())))];
}

// Runs the event loop for `ms` (the prefetch worker's results arrive meanwhile).
void idle(int ms)
{
    if (ms <= 0) {
        QCoreApplication::processEvents();
        return;
    }
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

constexpr int kDragFrames = 400;

// CPU time of the process, every thread (Qt scales and converts large images on a pool): on
// a machine shared with other work the wall clock also counts the time spent waiting for a
// core.
double processCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

struct FrameTime {
    double wallMs;
    double cpuMs;
};

// A drag that wanders right and up, then back: the width and level change every frame.
QPointF dragStep(int frame) { return frame % 200 < 100 ? QPointF(3, -2) : QPointF(-3, 2); }

FrameTime bareWindowFrames(const QString &file)
{
    DicomImage image(QFile::encodeName(file).constData());
    double center = 40, width = 400;
    QElapsedTimer t;
    t.start();
    const double cpu = processCpuMs();
    unsigned long sum = 0;
    for (int i = 0; i < kDragFrames; ++i) {
        const QPointF d = dragStep(i);
        width += d.x() * 4;
        center -= d.y() * 4;
        image.setWindow(center, width);
        const void *data = image.getOutputData(8);
        sum += data ? static_cast<const uchar *>(data)[1000] : 0;
    }
    std::fprintf(stderr, "%lu\r", sum % 10);
    return {double(t.nsecsElapsed()) / 1e6 / kDragFrames, (processCpuMs() - cpu) / kDragFrames};
}

// Frames of the viewer's own drag; with `paint`, each frame also paints the canvas.
FrameTime viewerWindowFrames(StackView &view, QImage &target, bool paint)
{
    const windowlevel::SampleRange range = view.scrollView()->sampleRange();
    QElapsedTimer t;
    t.start();
    const double cpu = processCpuMs();
    for (int i = 0; i < kDragFrames; ++i) {
        view.windowTool()->drag(dragStep(i), range);
        if (paint) {
            QPainter p(&target);
            view.scrollView()->render(&p);
        }
    }
    return {double(t.nsecsElapsed()) / 1e6 / kDragFrames, (processCpuMs() - cpu) / kDragFrames};
}

class NoAlerts : public AlertPresenter {
public:
    void showAlert(int code) override { std::printf("alert %d\n", code); }
    void closeAlert() override {}
    bool alertShown() const override { return false; }
};

}

int main(int argc, char **argv)
{
    QTemporaryDir home;
    qputenv("LUMORA_HOME", home.path().toLocal8Bit());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 3;

    // The sample CT, written by the sample generator.
    const QString samples = home.path() + QStringLiteral("/samples");
    if (QProcess::execute(QStringLiteral(LUMORA_SAMPLEGEN), {QStringLiteral("--studies"), samples}) != 0) {
        std::fprintf(stderr, "lumora-samplegen failed\n");
        return 1;
    }
    QStringList ct;
    for (const QString &name : QDir(samples + QStringLiteral("/1")).entryList({QStringLiteral("IM*.dcm")}, QDir::Files, QDir::Name))
        ct << samples + QStringLiteral("/1/") + name;
    if (ct.size() < 10) {
        std::fprintf(stderr, "no sample CT\n");
        return 1;
    }

    // A series of 1,000 slices laid out as downloads are: {study}/{series}-{n}.dcm, the
    // sample slices over and over.
    auto store = RecordStore::open(RecordStore::defaultPath());
    auto patient = store->insertNew<Patient>();
    patient->setName(QStringLiteral("BENCH, CT"));
    auto study = store->insertNew<Study>();
    study->setStudyId(QStringLiteral("bench-study"));
    study->setOwner(patient);
    auto series = store->insertNew<Series>();
    series->setSeriesId(QStringLiteral("bench-series"));
    series->setNumSeriesRelatedInstance(QString::number(kSeriesLength));
    series->setOwner(study);
    RecordFiles::createRecordFolder(study->studyId());
    QStringList files;
    for (int n = 1; n <= kSeriesLength; ++n) {
        const QString rel = RecordFiles::imagePath(study->studyId(), series->seriesId(), n);
        QFile::copy(ct[(n - 1) % ct.size()], RecordFiles::absolute(rel));
        auto instance = store->insertNew<Instance>();
        instance->setInstanceId(n);
        instance->setFilePath(rel);
        series->addInstancesObject(instance);
        files << RecordFiles::absolute(rel);
    }
    series->setDownloadComplete(true);
    store->save();

    // (1) one step against the bare render, on the same 40 files, warm file cache.
    VantiroScrollView canvas;
    canvas.resize(768, 916);
    QImage target(canvas.size(), QImage::Format_RGB32);
    const QStringList first = files.mid(0, ct.size());
    bare(first);
    canvasSteps(first, canvas, target);
    std::vector<double> ours, ref;
    for (int r = 0; r < rounds; ++r) {
        ref.push_back(bare(first));
        ours.push_back(canvasSteps(first, canvas, target));
    }
    std::sort(ours.begin(), ours.end());
    std::sort(ref.begin(), ref.end());
    const double stepMs = ours[ours.size() / 2], bareMs = ref[ref.size() / 2];
    std::printf("step (load + render + 8-bit picture + paint): %.2f ms\n", stepMs);
    std::printf("bare DCMTK render (load + min-max + 8-bit):   %.2f ms\n", bareMs);
    std::printf("ratio: %.2fx (target <= 1.5x)\n", stepMs / bareMs);

    // (2) and (3): the stack viewer itself through the 1,000-slice series.
    NoAlerts alerts;
    StackView view(*store, &alerts, [](const QString &) { return true; });
    view.setSeriesID(series->seriesId());
    view.viewWillAppear();
    QImage screen(view.size(), QImage::Format_RGB32);
    auto step = [&] {
        view.onNext();
        QPainter p(&screen);
        view.scrollView()->render(&p);
        p.end();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    };
    for (int i = 1; i < 10; ++i)
        step();
    const long after10 = residentKb();
    QElapsedTimer t;
    t.start();
    for (int i = 10; i < kSeriesLength; ++i)
        step();
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    const long after1000 = residentKb();
    std::printf("stack viewer: %.1f steps/s over %d slices (target >= 60)\n", (kSeriesLength - 10) / seconds, kSeriesLength);
    std::printf("resident memory: %.1f MB after 10 slices, %.1f MB after %d, growth %.1f MB (target <= 50 MB)\n",
                after10 / 1024.0, after1000 / 1024.0, kSeriesLength, (after1000 - after10) / 1024.0);

    // (4) First slice on screen, the series opened afresh each round.
    std::vector<double> opens;
    for (int r = 0; r < std::max(5, rounds); ++r) {
        QElapsedTimer open;
        open.start();
        StackView fresh(*store, &alerts, [](const QString &) { return true; });
        fresh.setSeriesID(series->seriesId());
        fresh.viewWillAppear();
        QPainter p(&screen);
        fresh.render(&p);
        p.end();
        opens.push_back(double(open.nsecsElapsed()) / 1e6);
        fresh.viewWillDisappear();
    }
    std::printf("first slice on screen after opening the %d-slice series: median %.1f ms, worst %.1f ms (target <= 100 ms)\n",
                kSeriesLength, median(opens), *std::max_element(opens.begin(), opens.end()));

    // (5) Stepping with prefetch at 60 steps a second.
    constexpr int kPaceMs = 16;
    StackView paced(*store, &alerts, [](const QString &) { return true; });
    paced.setSeriesID(series->seriesId());
    paced.viewWillAppear();
    idle(200);   // the first neighbours decoded, the frame counts read
    std::vector<double> latencies;
    long before = 0;
    const int rendersBefore = iiDcmSlice::rendersOnThisThread();
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < kSeriesLength; ++i) {
        if (i == 10)
            before = residentKb();
        idle(int(qint64(i) * kPaceMs - clock.elapsed()));
        QElapsedTimer step;
        step.start();
        paced.onNext();
        QPainter p(&screen);
        paced.scrollView()->render(&p);
        p.end();
        latencies.push_back(double(step.nsecsElapsed()) / 1e6);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    const long after = residentKb();
    const int guiDecodes = iiDcmSlice::rendersOnThisThread() - rendersBefore;
    const long over = std::count_if(latencies.begin(), latencies.end(), [](double ms) { return ms > 16.0; });
    std::printf("stepping with prefetch, one step every %d ms over %d slices: median %.2f ms, 95th percentile %.2f ms, "
                "worst %.2f ms, %ld steps over 16 ms (target: every step within 16 ms)\n",
                kPaceMs, kSeriesLength, median(latencies), percentile(latencies, 0.95),
                *std::max_element(latencies.begin(), latencies.end()), over);
    std::printf("  decodes on the GUI thread: %d of %d steps; prefetched step / bare DCMTK render: %.2fx\n", guiDecodes,
                kSeriesLength, median(latencies) / bareMs);
    std::printf("  resident memory growth with prefetch over %d slices: %.1f MB (target <= 50 MB); cache %.1f MB of %.1f MB\n",
                kSeriesLength - 10, (after - before) / 1024.0, paced.prefetcher().cachedBytes() / 1048576.0,
                paced.prefetcher().budget() / 1048576.0);

    // (6) window drag on the first sample slice, soft tissue to start with.
    view.makeIndex(0);
    view.windowTool()->choose({QStringLiteral("Soft tissue"), Window{40, 400}});
    QImage canvasTarget(view.scrollView()->size(), QImage::Format_RGB32);
    bareWindowFrames(files.first());
    viewerWindowFrames(view, canvasTarget, true);
    std::vector<FrameTime> drawn, table, bareWindow;
    for (int r = 0; r < rounds; ++r) {
        bareWindow.push_back(bareWindowFrames(files.first()));
        drawn.push_back(viewerWindowFrames(view, canvasTarget, true));
        table.push_back(viewerWindowFrames(view, canvasTarget, false));
    }
    // Medians, wall and CPU each on its own.
    auto medianOf = [](std::vector<FrameTime> v, double FrameTime::*field) {
        std::vector<double> x;
        for (const FrameTime &f : v)
            x.push_back(f.*field);
        std::sort(x.begin(), x.end());
        return x[x.size() / 2];
    };
    for (auto field : {&FrameTime::wallMs, &FrameTime::cpuMs}) {
        const char *clock = field == &FrameTime::wallMs ? "wall" : "cpu";
        const double drawnMs = medianOf(drawn, field), tableMs = medianOf(table, field);
        const double bareMs = medianOf(bareWindow, field);
        std::printf("window drag frame, %s (window + table + picture + paint): %.2f ms (target <= 4 ms)\n", clock, drawnMs);
        std::printf("  of which window + table + picture: %.2f ms, paint %.2f ms\n", tableMs, drawnMs - tableMs);
        std::printf("bare DCMTK window render, %s (setWindow + getOutputData(8)): %.2f ms\n", clock, bareMs);
        std::printf("ratio: %.2fx\n", drawnMs / bareMs);
    }

    // (7) The same viewer filling a 1920 x 1080 window: a step, a window drag frame and a
    // resize relayout, each with its paint apart, so what grows with the pixels shows.
    view.resize(1920, 1080);
    view.makeIndex(0);
    QImage desktop(view.scrollView()->size(), QImage::Format_RGB32);
    auto paintCanvas = [&] {
        QPainter p(&desktop);
        view.scrollView()->render(&p);
    };
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    std::vector<double> steps, paints, relayouts;
    QElapsedTimer timer;
    for (int i = 0; i < 3 * int(ct.size()); ++i) {
        timer.start();
        view.onNext();
        const double decoded = double(timer.nsecsElapsed()) / 1e6;
        paintCanvas();
        const double total = double(timer.nsecsElapsed()) / 1e6;
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        steps.push_back(total);
        paints.push_back(total - decoded);
    }
    for (int i = 0; i < 40; ++i) {
        // Between the two shapes a window of that screen takes, maximised and not.
        const QSize size = i % 2 ? QSize(1920, 1040) : QSize(1920, 1080);
        timer.start();
        view.resize(size);
        QCoreApplication::sendPostedEvents();
        desktop = QImage(view.scrollView()->size(), QImage::Format_RGB32);
        paintCanvas();
        relayouts.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    view.resize(1920, 1080);
    desktop = QImage(view.scrollView()->size(), QImage::Format_RGB32);
    viewerWindowFrames(view, desktop, true);
    std::vector<FrameTime> bigDrawn, bigTable;
    for (int r = 0; r < rounds; ++r) {
        bigDrawn.push_back(viewerWindowFrames(view, desktop, true));
        bigTable.push_back(viewerWindowFrames(view, desktop, false));
    }
    const double bigDrawnMs = medianOf(bigDrawn, &FrameTime::wallMs), bigTableMs = medianOf(bigTable, &FrameTime::wallMs);
    std::printf("at 1920 x 1080 (canvas %d x %d):\n", view.scrollView()->width(), view.scrollView()->height());
    std::printf("  step: %.2f ms (target <= 4 ms), of which paint %.2f ms; ratio to the bare render %.2fx\n",
                median(steps), median(paints), median(steps) / bareMs);
    std::printf("  window drag frame: %.2f ms (target <= 4 ms), of which paint %.2f ms\n", bigDrawnMs,
                bigDrawnMs - bigTableMs);
    std::printf("  resize relayout (layout + first paint): %.2f ms (target <= 16 ms)\n", median(relayouts));
    return 0;
}
