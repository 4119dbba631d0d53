// bench_dicom: a 512 x 512 CT slice through iiDcmSlice (header read + render + QImage)
// against a bare DicomImage load + min-max window + getOutputData, in the same run;
// then header reads per second. Prints ratios; asserts nothing.

#include "dicom/DicomCodecs.h"
#include "dicom/iiDcmSlice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

QString writeCtSlice(const QString &path)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SOPClassUID, UID_CTImageStorage);
    ds->putAndInsertString(DCM_SOPInstanceUID, "2.25.1");
    ds->putAndInsertString(DCM_PatientName, "BENCH^CT");
    ds->putAndInsertString(DCM_Modality, "CT");
    ds->putAndInsertString(DCM_SliceLocation, "12.5");
    ds->putAndInsertString(DCM_InstanceNumber, "7");
    ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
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
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int dx = x - 256, dy = y - 256;
            const int hu = dx * dx + dy * dy < 200 * 200 ? 40 + (x * 7 + y * 13) % 30 : -1000;
            px[size_t(y) * 512 + size_t(x)] = Uint16(Sint16(hu + 1024));
        }
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return path;
}

double ours(const QString &file)
{
    QElapsedTimer t;
    t.start();
    lumora::iiDcmSlice slice(file);
    const auto header = slice.dicomDictionary().metaDataSet();
    const QImage *image = slice.sliceAsCGImageRef(true);
    if (!header || !image)
        std::fprintf(stderr, "render failed\n");
    return double(t.nsecsElapsed());
}

// The minimal DCMTK program: load, min-max window, 16-bit output (owned by the image).
double bare(const QString &file)
{
    QElapsedTimer t;
    t.start();
    DicomImage image(QFile::encodeName(file).constData(), 0, 0, 0);
    image.setMinMaxWindow(0);
    if (!image.getOutputData(16, 0, 0))
        std::fprintf(stderr, "render failed\n");
    return double(t.nsecsElapsed());
}

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    lumora::dicom::registerCodecs();
    QTemporaryDir dir;
    const QString file = writeCtSlice(dir.filePath("ct.dcm"));
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    for (int i = 0; i < 5; ++i) {   // warm-up: page cache, dictionaries, codecs
        ours(file);
        bare(file);
    }
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {   // interleaved, alternating order, same machine load
        if (i % 2) {
            a.push_back(ours(file));
            b.push_back(bare(file));
        } else {
            b.push_back(bare(file));
            a.push_back(ours(file));
        }
    }
    const double ma = median(a), mb = median(b);
    std::printf("slice render 512x512 CT, %d rounds (median)\n", rounds);
    std::printf("  iiDcmSlice (header + render + QImage): %8.3f ms\n", ma / 1e6);
    std::printf("  bare DicomImage + min-max + output:   %8.3f ms\n", mb / 1e6);
    std::printf("  ratio: %.3f (target <= 1.10)\n", ma / mb);

    const int files = 100;
    QStringList paths;
    for (int i = 0; i < files; ++i) {
        const QString copy = dir.filePath(QStringLiteral("h%1.dcm").arg(i));
        QFile::copy(file, copy);
        paths << copy;
    }
    QElapsedTimer t;
    t.start();
    int ok = 0;
    for (int i = 0; i < 1000; ++i) {
        lumora::iiDcmDictionary header(paths[i % files]);
        ok += header.metaDataSet().has_value() ? 1 : 0;
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    std::printf("header read: 1000 files in %.3f s = %.0f files/s (%d read)\n", seconds, 1000 / seconds, ok);
    return 0;
}
