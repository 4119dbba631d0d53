// Reading a stored series into a Volume: DCMTK stays here.
#include "dicom/DicomCodecs.h"
#include "dicom/Volume.h"
#include "dicom/iiDcmDictionary.h"

#include <QFile>
#include <QtConcurrent/QtConcurrentMap>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcxfer.h>

#include <algorithm>
#include <atomic>
#include <cmath>

namespace lumora::volume {

namespace {

// One file's result: geometry as far as it was read, pixels only when readFile got that far, and a
// non-empty error when the file must fail the build.
struct ReadSlice {
    SliceGeometry geometry;
    std::vector<int16_t> pixels;
    QString error;
};

// The file's stored values through its rescale, as 16-bit modality values (clamped).
void readFile(const QString &path, ReadSlice &out, bool pixels = true)
{
    try {
        DcmFileFormat file;
        // Without pixels the large values stay on disk.
        if (file.loadFile(QFile::encodeName(path).constData(), EXS_Unknown, EGL_noChange, pixels ? DCM_MaxReadLength : 4096).bad()) {
            out.error = QStringLiteral("A slice of the series cannot be read.");
            return;
        }
        DcmDataset *ds = file.getDataset();
        SliceGeometry &g = out.geometry;
        Uint16 rows = 0, columns = 0, samples = 1, allocated = 16, stored = 16, representation = 0;
        ds->findAndGetUint16(DCM_Rows, rows);
        ds->findAndGetUint16(DCM_Columns, columns);
        ds->findAndGetUint16(DCM_SamplesPerPixel, samples);
        ds->findAndGetUint16(DCM_BitsAllocated, allocated);
        ds->findAndGetUint16(DCM_BitsStored, stored);
        ds->findAndGetUint16(DCM_PixelRepresentation, representation);
        g.rows = rows;
        g.columns = columns;
        OFString photometric;
        ds->findAndGetOFString(DCM_PhotometricInterpretation, photometric);
        // Only a single sample in MONOCHROME1 or MONOCHROME2 counts as monochrome; a missing
        // Photometric Interpretation counts as colour and is refused.
        g.monochrome = samples == 1 && (photometric == "MONOCHROME1" || photometric == "MONOCHROME2");
        Sint32 frames = 1;
        if (ds->findAndGetSint32(DCM_NumberOfFrames, frames).good() && frames > 1)
            g.frames = int(frames);
        double p[3];
        g.hasPosition = true;
        // hasPosition holds only when all three values read; position means nothing otherwise.
        for (int i = 0; i < 3; ++i)
            g.hasPosition = g.hasPosition && ds->findAndGetFloat64(DCM_ImagePositionPatient, p[i], unsigned(i)).good();
        g.position = {p[0], p[1], p[2]};
        g.hasOrientation = true;
        for (int i = 0; i < 6; ++i)
            g.hasOrientation = g.hasOrientation && ds->findAndGetFloat64(DCM_ImageOrientationPatient, g.orientation[i], unsigned(i)).good();
        // A missing spacing value becomes 0, which stackOrder refuses.
        for (int i = 0; i < 2; ++i)
            if (ds->findAndGetFloat64(DCM_PixelSpacing, g.pixelSpacing[i], unsigned(i)).bad())
                g.pixelSpacing[i] = 0;
        if (!pixels || !g.monochrome || g.frames > 1 || rows == 0 || columns == 0)
            return;   // refused on the geometry; no pixels needed
        double slope = 1, intercept = 0;
        if (ds->findAndGetFloat64(DCM_RescaleSlope, slope).bad())
            slope = 1;
        if (ds->findAndGetFloat64(DCM_RescaleIntercept, intercept).bad())
            intercept = 0;
        // Compressed pixel data is converted in memory to native explicit little endian, so the
        // plain arrays below can be read from it.
        if (DcmXfer(ds->getOriginalXfer()).isEncapsulated())
            ds->chooseRepresentation(EXS_LittleEndianExplicit, nullptr);
        const size_t count = size_t(rows) * columns;
        out.pixels.resize(count);
        // The general path: each raw value goes through slope and intercept in floating point,
        // then is rounded and clamped to int16. Example: slope 0.5, intercept -1024 and raw 3000
        // give 476.
        auto store = [&](auto raw) {
            for (size_t i = 0; i < count; ++i)
                out.pixels[i] = int16_t(std::clamp(std::round(raw(i) * slope + intercept), -32768.0, 32767.0));
        };
        if (allocated == 16) {
            const Uint16 *data = nullptr;
            unsigned long n = 0;
            if (ds->findAndGetUint16Array(DCM_PixelData, data, &n).bad() || !data || n < count) {
                out.error = QStringLiteral("A slice of the series has no readable pixel data.");
                return;
            }
            // Keeps only the bits below Bits Stored: 12 stored bits give 0x0FFF.
            const Uint16 mask = stored >= 16 ? 0xFFFF : Uint16((1u << stored) - 1);
            // Slope exactly 1 and a whole intercept small enough that raw plus intercept fits an
            // int, so integer arithmetic matches the rounded floating path.
            const bool identity = slope == 1 && intercept == std::round(intercept) && std::abs(intercept) < 65536;
            if (identity && representation == 1 && stored == 16) {
                // The usual CT: whole-number intercept over signed samples. Integer only, so
                // the loop vectorises.
                const int shift = int(intercept);
                int16_t *dst = out.pixels.data();
                // Example: raw 0xFC18 read as int16 is -1000, and an intercept of -24 makes it
                // -1024.
                for (size_t i = 0; i < count; ++i)
                    dst[i] = int16_t(std::clamp(int(int16_t(data[i])) + shift, -32768, 32767));
            } else if (identity && representation == 0) {
                // Unsigned samples with the identity rescale: raw 2024 with intercept -1024 gives
                // 1000.
                const int shift = int(intercept);
                int16_t *dst = out.pixels.data();
                for (size_t i = 0; i < count; ++i)
                    dst[i] = int16_t(std::clamp(int(data[i] & mask) + shift, -32768, 32767));
            } else if (representation == 1) {
                // Sign extension from Bits Stored, for signed data that is not the identity or
                // stores under 16 bits: with 12 bits, signBit is 0x800 and raw 0xFFF becomes
                // (0xFFF ^ 0x800) - 0x800 = -1.
                const int signBit = 1 << (std::min<int>(stored, 16) - 1);
                store([&](size_t i) { const int v = data[i] & mask; return (v ^ signBit) - signBit; });
            } else {
                store([&](size_t i) { return int(data[i] & mask); });
            }
        } else if (allocated == 8) {
            const Uint8 *data = nullptr;
            unsigned long n = 0;
            if (ds->findAndGetUint8Array(DCM_PixelData, data, &n).bad() || !data || n < count) {
                out.error = QStringLiteral("A slice of the series has no readable pixel data.");
                return;
            }
            // Signed 8-bit samples go through int8_t, so 0xFF reads as -1.
            if (representation == 1)
                store([&](size_t i) { return int(int8_t(data[i])); });
            else
                store([&](size_t i) { return int(data[i]); });
        } else {
            // Any other Bits Allocated value fails the slice, and through it the whole build.
            out.error = QStringLiteral("Slices of %1 bits per sample cannot be reformatted.").arg(allocated);
        }
    } catch (...) {
        // A library exception makes the file unreadable, never ends the process.
        out.error = QStringLiteral("A slice of the series cannot be read.");
        out.pixels.clear();
    }
}

}

// Reads headers only, one file after another on the calling thread; a file that fails to load
// still gives an entry with default geometry (no position or orientation), so the result lines up
// with files.
std::vector<SliceGeometry> readGeometry(const QStringList &files)
{
    std::vector<SliceGeometry> out;
    for (const QString &f : files) {
        ReadSlice r;
        readFile(f, r, false);
        out.push_back(r.geometry);
    }
    return out;
}

VolumeBuild build(const QStringList &files, const std::function<bool(int, int)> &progress)
{
    dicom::registerCodecs();
    // A series still downloading: say so rather than "cannot be read".
    int missing = 0;
    for (const QString &f : files)
        missing += !QFile::exists(f);
    if (missing > 0)
        return {nullptr, QStringLiteral("%1 of %2 slices are not downloaded yet: download the series first.")
                             .arg(missing).arg(files.size())};
    // One result slot per file, written only by that file's task, so the pool needs no lock for
    // them.
    std::vector<ReadSlice> read(size_t(files.size()));
    std::vector<int> indices(read.size());
    for (size_t i = 0; i < indices.size(); ++i)
        indices[i] = int(i);
    std::atomic<int> done{0};
    std::atomic<bool> cancelled{false};
    // progress receives the count of finished reads from whichever pool thread finished one, so
    // calls may overlap and arrive out of order. After it returns false, tasks not yet started
    // skip their file, while those already running still finish.
    QtConcurrent::blockingMap(indices, [&](int i) {
        if (cancelled.load())
            return;
        readFile(files[i], read[size_t(i)]);
        const int n = ++done;
        if (progress && !progress(n, int(files.size())))
            cancelled = true;
    });
    if (cancelled)
        return {nullptr, QStringLiteral("Cancelled")};
    std::vector<SliceGeometry> geometry;
    // Errors are checked in file order after all reads, so the message shown is the first failing
    // file's.
    for (const ReadSlice &r : read) {
        if (!r.error.isEmpty())
            return {nullptr, r.error};
        geometry.push_back(r.geometry);
    }
    double step = 0;
    QString refusal;
    const std::vector<int> order = stackOrder(geometry, &step, &refusal);
    if (order.empty())
        return {nullptr, refusal};
    std::vector<std::vector<int16_t>> slices;
    slices.reserve(order.size());
    // Moving the pixels leaves read holding empty buffers; slices ends up ordered along the
    // normal.
    for (int i : order)
        slices.push_back(std::move(read[size_t(i)].pixels));
    // The first slice in stack order, the lowest along the normal, supplies the origin, axes and
    // sizes; stackOrder has checked that the others agree with it.
    const SliceGeometry &g = geometry[size_t(order.front())];
    const Vec3 row{g.orientation[0], g.orientation[1], g.orientation[2]};
    const Vec3 col{g.orientation[3], g.orientation[4], g.orientation[5]};
    // Pixel Spacing is row spacing (down a column) then column spacing (along a row).
    auto volume = std::make_shared<Volume>(g.columns, g.rows, std::move(slices), g.position, row, col,
                                           row.normalized().cross(col.normalized()),
                                           Vec3{g.pixelSpacing[1], g.pixelSpacing[0], step});
    // The header map comes from that same slice; if its header cannot be read, header stays empty
    // and the volume is still returned.
    iiDcmDictionary dict(files[order.front()]);
    if (const auto map = dict.metaDataSet())
        for (auto it = map->begin(); it != map->end(); ++it)
            volume->header.insert(it.key(), it.value());
    return {volume, QString()};
}

}
