// bench_mpr: reformats of a 512 x 512 x 400 CT volume, each beside a bare loop in the same
// run.
//   (1) volume build from 400 stored files against a bare DCMTK load loop of the same files
//       (DcmFileFormat::loadFile + the pixel array), and the resident memory it keeps
//       against the volume's size;
//   (2) orthogonal reformats (axial, coronal, sagittal) against a bare loop that copies the
//       same plane out of the same buffers;
//   (3) an oblique reformat (trilinear) and a 20 mm MIP slab on a pool of two threads.
// Medians of the rounds (default 15). The files are written once into a temporary folder.

#include "dicom/Volume.h"
#include "viewer/MprFrame.h"
#include "viewer/Reslicer.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QThreadPool>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>

#include <malloc.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <vector>

using namespace lumora;

namespace {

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

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double timeMs(const std::function<void()> &work, int rounds)
{
    std::vector<double> t;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer clock;
        clock.start();
        work();
        t.push_back(clock.nsecsElapsed() / 1e6);
    }
    return median(t);
}

volatile int sink = 0;

void row(const char *what, double ours, double bare, double target)
{
    std::printf("%-40s %9.2f ms   bare %8.2f ms   ratio %6.2fx   target %s%.0f ms\n", what, ours, bare, ours / bare,
                target > 0 ? "<= " : "", target);
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 15;
    QTemporaryDir dir;
    std::printf("writing 400 CT slices of 512 x 512 ...\n");
    if (QProcess::execute(QStringLiteral(LUMORA_SAMPLEGEN), {"--ct-series", dir.path(), "400"}) != 0)
        return 1;
    QStringList files;
    for (const QString &name : QDir(dir.path()).entryList({"*.dcm"}, QDir::Files))
        files << dir.filePath(name);

    // (1) build against the bare load loop; alternate, warm file cache, 3 rounds each.
    std::vector<double> bare, ours, oursOne;
    long heldKb = 0;
    std::shared_ptr<const Volume> volume;
    for (int r = 0; r < 3; ++r) {
        QElapsedTimer clock;
        clock.start();
        for (const QString &f : files) {
            DcmFileFormat file;
            file.loadFile(QFile::encodeName(f).constData());
            const Uint16 *data = nullptr;
            unsigned long n = 0;
            file.getDataset()->findAndGetUint16Array(DCM_PixelData, data, &n);
            sink = sink + (data ? data[n / 2] : 0);
        }
        bare.push_back(clock.nsecsElapsed() / 1e6);
        volume.reset();
        clock.restart();
        VolumeBuild build = volume::build(files);
        ours.push_back(clock.nsecsElapsed() / 1e6);
        if (!build.volume) {
            std::printf("build refused: %s\n", qPrintable(build.refusal));
            return 1;
        }
        volume = build.volume;
        // The same build on one thread, for the work it does beside the bare loop.
        const int threads = QThreadPool::globalInstance()->maxThreadCount();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        build = {};
        clock.restart();
        const VolumeBuild single = volume::build(files);
        oursOne.push_back(clock.nsecsElapsed() / 1e6);
        QThreadPool::globalInstance()->setMaxThreadCount(threads);
    }
    // What the volume holds: resident memory with it and without it, freed pages given back
    // to the system both times (the allocator keeps them otherwise).
    malloc_trim(0);
    const long with = residentKb();
    std::shared_ptr<const Volume> keep = volume;
    volume.reset();
    keep.reset();
    malloc_trim(0);
    heldKb = with - residentKb();
    volume = volume::build(files).volume;
    const Volume &vol = *volume;
    std::printf("volume %d x %d x %d, spacing %.2f x %.2f x %.2f mm, %.1f MB; pool %d threads\n", vol.width(), vol.height(),
                vol.depth(), vol.spacing(0), vol.spacing(1), vol.spacing(2), vol.bytes() / 1048576.0,
                QThreadPool::globalInstance()->maxThreadCount());
    row("volume build, pool", median(ours), median(bare), 0);
    row("volume build, one thread", median(oursOne), median(bare), 0);
    std::printf("%-40s %9.2f MB   volume %.2f MB   ratio %.2fx   target <= 1.2x\n", "resident memory kept by the build",
                heldKb / 1024.0, vol.bytes() / 1048576.0, heldKb * 1024.0 / double(vol.bytes()));

    // (2) orthogonal planes through the middle against bare copies of the same planes.
    MprFrame frame(volume);
    const int W = vol.width(), H = vol.height(), D = vol.depth();
    std::vector<int16_t> copy(size_t(std::max({W * H, W * D, H * D})));
    const int k = D / 2, j = H / 2, i = W / 2;
    const std::function<void()> bareCopy[3] = {
        [&] { std::memcpy(copy.data(), vol.slice(k), size_t(W) * H * 2); },
        [&] {
            for (int z = 0; z < D; ++z)
                std::memcpy(copy.data() + size_t(z) * W, vol.slice(D - 1 - z) + size_t(j) * W, size_t(W) * 2);
        },
        [&] {
            for (int z = 0; z < D; ++z) {
                const int16_t *s = vol.slice(D - 1 - z) + i;
                int16_t *o = copy.data() + size_t(z) * H;
                for (int y = 0; y < H; ++y)
                    o[y] = s[size_t(y) * W];
            }
        }};
    double bareOf[3];
    for (int view = 0; view < 3; ++view) {
        const ReslicePlane plane = frame.plane(view);
        bareOf[view] = timeMs(bareCopy[view], rounds);
        bool ortho = true;
        const double t = timeMs([&] { ortho = reslice::reslice(vol, plane).orthogonal && ortho; }, rounds);
        row(qPrintable(QStringLiteral("orthogonal %1 %2 x %3%4").arg(MprFrame::name(view)).arg(plane.width).arg(plane.height)
                           .arg(ortho ? "" : " (NOT strided)")),
            t, bareOf[view], 8);
    }

    // (3) oblique: the coronal plane turned 30 degrees in the axial view; a 20 mm MIP slab on
    // two threads.
    MprFrame turned(volume);
    turned.rotate(0, 30 * M_PI / 180);
    const ReslicePlane oblique = turned.plane(1);
    row(qPrintable(QStringLiteral("oblique coronal %1 x %2, trilinear").arg(oblique.width).arg(oblique.height)),
        timeMs([&] { sink = sink + reslice::reslice(vol, oblique).pixels[0]; }, rounds), bareOf[1], 25);
    const ReslicePlane half = turned.plane(1, true);
    row("oblique coronal, half resolution (drag)", timeMs([&] { sink = sink + reslice::reslice(vol, half).pixels[0]; }, rounds),
        bareOf[1], 0);
    QThreadPool two;
    two.setMaxThreadCount(2);
    for (int view = 0; view < 3; ++view) {
        const ReslicePlane plane = frame.plane(view);
        int layers = 0;
        const double t = timeMs([&] { layers = reslice::reslice(vol, plane, {SlabMode::Mip, 20}, &two).layers; }, rounds);
        row(qPrintable(QStringLiteral("20 mm MIP %1 (%2 layers), 2 threads").arg(MprFrame::name(view)).arg(layers)), t,
            bareOf[view], 40);
    }
    const double tObl = timeMs([&] { sink = sink + reslice::reslice(vol, oblique, {SlabMode::Mip, 20}, &two).pixels[0]; }, rounds);
    row("20 mm MIP oblique coronal, 2 threads", tObl, bareOf[1], 0);
    std::printf("load average while running: ");
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf("%s", load.readAll().constData());
    return 0;
}
