// bench_dicom: a 512 x 512 CT slice through iiDcmSlice (header read + render + QImage)
// against a bare DicomImage load + min-max window + getOutputData, in the same run; the
// same slice as lossless JPEG 2000 and HTJ2K (encoded by opj_compress and ojph_compress,
// wrapped by samplegen) against a bare OpenJPEG decode of its codestream plus that bare
// render; then header reads per second. Prints ratios; asserts nothing.

#include "dicom/DicomCodecs.h"
#include "dicom/iiDcmSlice.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmimgle/dcmimage.h>

#include <openjpeg.h>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

std::vector<Uint16> ctPixels()
{
    std::vector<Uint16> px(512 * 512);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < 512; ++x) {
            const int dx = x - 256, dy = y - 256;
            // The disc test compares squared distances, so no square root is needed: a pixel is
            // inside when dx² + dy² < 40000, which means within 200 pixels of (256, 256); outside
            // it is air at -1000.
            const int hu = dx * dx + dy * dy < 200 * 200 ? 40 + (x * 7 + y * 13) % 30 : -1000;
            // Adding 1024 keeps every value non-negative, from -1000 + 1024 = 24 up to 69 + 1024 =
            // 1093, so the Sint16 to Uint16 cast keeps the bit pattern unchanged; for example the
            // centre pixel gets (1792 + 3328) % 30 = 20, so hu = 60 and it is stored as 1084.
            px[size_t(y) * 512 + size_t(x)] = Uint16(Sint16(hu + 1024));
        }
    return px;
}

// Builds a single-frame uncompressed CT dataset from ctPixels and saves it with explicit
// little-endian transfer syntax; the returned path is what later calls load.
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
    // The backslash separates the two values of a multi-valued string: row spacing, then column
    // spacing.
    ds->putAndInsertString(DCM_PixelSpacing, "0.5\\0.5");
    // An intercept of -1024 with a slope of 1 undoes the +1024 that ctPixels adds, so the rescaled
    // values are the Hounsfield values again.
    ds->putAndInsertString(DCM_RescaleIntercept, "-1024");
    ds->putAndInsertString(DCM_RescaleSlope, "1");
    ds->putAndInsertUint16(DCM_Rows, 512);
    ds->putAndInsertUint16(DCM_Columns, 512);
    ds->putAndInsertUint16(DCM_SamplesPerPixel, 1);
    ds->putAndInsertString(DCM_PhotometricInterpretation, "MONOCHROME2");
    ds->putAndInsertUint16(DCM_BitsAllocated, 16);
    ds->putAndInsertUint16(DCM_BitsStored, 16);
    ds->putAndInsertUint16(DCM_HighBit, 15);
    // A PixelRepresentation of 1 marks the samples as signed; BitsStored 16 with HighBit 15 uses
    // the whole 16-bit word.
    ds->putAndInsertUint16(DCM_PixelRepresentation, 1);
    const std::vector<Uint16> px = ctPixels();
    // The count is in 16-bit words, 512 * 512 = 262144, not in bytes.
    ds->putAndInsertUint16Array(DCM_PixelData, px.data(), Uint32(px.size()));
    file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    return path;
}

// Times one full iiDcmSlice use and returns nanoseconds: construction, header read and render to a
// QImage. A failure is only reported, and its time still counts toward the median.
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
    // Loads the file with no flags, starting at frame 0; the image owns every buffer it hands out.
    DicomImage image(QFile::encodeName(file).constData(), 0, 0, 0);
    // Window 0 of the min-max kind covers the full range from the smallest to the largest pixel
    // value.
    image.setMinMaxWindow(0);
    // Asks for 16 bits per sample for frame 0; a null pointer signals a failed render.
    if (!image.getOutputData(16, 0, 0))
        std::fprintf(stderr, "render failed\n");
    return double(t.nsecsElapsed());
}

// Runs a tool and waits for it. It succeeds only if the tool ends within 120 s, exits normally and
// returns code 0. Its stderr appears in the benchmark's output.
bool run(const char *program, const QStringList &args)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    p.start(QString::fromLatin1(program), args);
    return p.waitForFinished(120000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The slice's stored values as a 16-bit PGM, encoded losslessly by both encoders, each
// codestream wrapped into a copy of the native file. Empty paths when a tool failed.
struct Compressed {
    // For each encoder: the raw codestream file and the DICOM file that wraps it.
    QString j2kCodestream, j2kFile, htCodestream, htFile;
};

Compressed compress(const QString &native, const QTemporaryDir &dir)
{
    const std::vector<Uint16> px = ctPixels();
    // The 16-bit binary PGM header: width, height and a maxval of 65535, so each sample takes two
    // bytes.
    QByteArray pgm = "P5\n512 512\n65535\n";
    for (Uint16 v : px)
        pgm.append(char(v >> 8)).append(char(v & 0xFF));
    QFile f(dir.filePath("ct.pgm"));
    if (!f.open(QIODevice::WriteOnly) || f.write(pgm) != pgm.size())
        return {};
    f.close();
    Compressed c{dir.filePath("ct.j2k"), dir.filePath("ct-j2k.dcm"), dir.filePath("ct.j2c"), dir.filePath("ct-htj2k.dcm")};
    // The || chain stops at the first failing step and returns an all-empty Compressed, so main
    // only needs to check j2kFile.
    if (!run(LUMORA_OPJ_COMPRESS, {"-i", f.fileName(), "-o", c.j2kCodestream})
        || !run(LUMORA_OJPH_COMPRESS, {"-i", f.fileName(), "-o", c.htCodestream, "-reversible", "true"})
        || !run(LUMORA_SAMPLEGEN, {"--wrap", native, c.j2kFile, "1.2.840.10008.1.2.4.90", "-", c.j2kCodestream})
        || !run(LUMORA_SAMPLEGEN, {"--wrap", native, c.htFile, "1.2.840.10008.1.2.4.201", "-", c.htCodestream}))
        return {};
    return c;
}

// A bare OpenJPEG decode of a codestream file (raw J2K or HT), all samples touched.
double bareDecode(const QString &codestream)
{
    QElapsedTimer t;
    t.start();
    // OPJ_TRUE opens the file as an input stream.
    opj_stream_t *stream = opj_stream_create_default_file_stream(QFile::encodeName(codestream).constData(), OPJ_TRUE);
    // OPJ_CODEC_J2K reads a bare codestream without JP2 boxes, which is the form both .j2k and
    // .j2c files take here.
    opj_codec_t *codec = opj_create_decompress(OPJ_CODEC_J2K);
    opj_dparameters_t parameters;
    opj_set_default_decoder_parameters(&parameters);
    opj_setup_decoder(codec, &parameters);
    opj_image_t *image = nullptr;
    // Summing every sample of component 0 makes the timing include reading the whole decoded
    // buffer.
    long sum = 0;
    // The && chain decodes only after the header was read and ends decompression only after a
    // successful decode.
    if (opj_read_header(stream, codec, &image) && opj_decode(codec, stream, image) && opj_end_decompress(codec, stream)) {
        const OPJ_INT32 *data = image->comps[0].data;
        for (size_t i = 0; i < size_t(image->comps[0].w) * image->comps[0].h; ++i)
            sum += data[i];
    } else {
        std::fprintf(stderr, "bare decode failed\n");
    }
    // Cleanup runs on the success path and the failure path alike, in the reverse order of
    // creation.
    opj_image_destroy(image);
    opj_destroy_codec(codec);
    opj_stream_destroy(stream);
    // sum & 0 is always zero, but the result now depends on the sum, so the summing loop stays
    // part of the measured work.
    return double(t.nsecsElapsed()) + double(sum & 0);
}

// Works on a sorted copy; for an even count it returns the upper middle value, for example index
// 100 of 200 values.
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The codecs are registered before any slice loads, so ours() can decode the compressed files.
    lumora::dicom::registerCodecs();
    // The temporary folder and everything written into it are removed when main returns.
    QTemporaryDir dir;
    const QString file = writeCtSlice(dir.filePath("ct.dcm"));
    // atoi returns 0 for non-numeric text, which max raises to 1; with no argument there are 200
    // rounds.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 200;

    for (int i = 0; i < 5; ++i) {   // warm-up: page cache, dictionaries, codecs
        ours(file);
        bare(file);
    }
    std::vector<double> a, b;
    for (int i = 0; i < rounds; ++i) {   // interleaved, alternating order, same machine load
        // Odd rounds run ours first and even rounds run bare first, so neither one always gets the
        // first slot.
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
    // A ratio above 1 means iiDcmSlice is slower; the target is only printed, not checked.
    std::printf("  ratio: %.3f (target <= 1.10)\n", ma / mb);

    // Compressed slices: ours (header + decode + render + QImage) against a bare OpenJPEG
    // decode of the same codestream plus the bare render of the native slice.
    const Compressed compressed = compress(file, dir);
    // An empty j2kFile means some encoder or wrap step failed, and every path is empty.
    if (compressed.j2kFile.isEmpty()) {
        std::fprintf(stderr, "the encoders or samplegen failed: no JPEG 2000 figures\n");
    } else {
        // A quarter of the rounds, but at least 10: 200 gives 50 and 20 gives 10.
        const int codecRounds = std::max(10, rounds / 4);
        // Index [k][0] holds iiDcmSlice and [k][1] the reference; k = 0 is JPEG 2000 and k = 1 is
        // HTJ2K.
        double medians[2][2];
        const QString files[2] = {compressed.j2kFile, compressed.htFile};
        const QString codestreams[2] = {compressed.j2kCodestream, compressed.htCodestream};
        for (int k = 0; k < 2; ++k) {
            for (int i = 0; i < 3; ++i) {
                ours(files[k]);
                bareDecode(codestreams[k]);
            }
            std::vector<double> x, y;
            for (int i = 0; i < codecRounds; ++i) {
                if (i % 2) {
                    x.push_back(ours(files[k]));
                    // The reference adds a bare decode of the codestream to a bare render of the
                    // native slice, which is the same work ours does on the wrapped file.
                    y.push_back(bareDecode(codestreams[k]) + bare(file));
                } else {
                    y.push_back(bareDecode(codestreams[k]) + bare(file));
                    x.push_back(ours(files[k]));
                }
            }
            medians[k][0] = median(x);
            medians[k][1] = median(y);
        }
        const char *names[2] = {"JPEG 2000 lossless", "HTJ2K lossless"};
        for (int k = 0; k < 2; ++k) {
            std::printf("%s 512x512 16-bit, %d rounds (median)\n", names[k], codecRounds);
            std::printf("  iiDcmSlice (header + decode + render + QImage): %8.3f ms\n", medians[k][0] / 1e6);
            std::printf("  bare OpenJPEG decode + bare render:             %8.3f ms\n", medians[k][1] / 1e6);
            std::printf("  ratio: %.3f (target <= 1.20)\n", medians[k][0] / medians[k][1]);
        }
        // JPEG 2000 time divided by HTJ2K time, so a value above 1 means HTJ2K is faster; for
        // example 8 ms / 4 ms prints 2.00.
        std::printf("HTJ2K against JPEG 2000 (iiDcmSlice): %.2f times as fast\n", medians[0][0] / medians[1][0]);
    }

    // A hundred copies of the native slice, so the header loop cycles through separate files.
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
    // i % files visits each of the 100 copies 10 times over the 1000 reads.
    for (int i = 0; i < 1000; ++i) {
        lumora::iiDcmDictionary header(paths[i % files]);
        // ok counts only the reads whose metaDataSet holds a value.
        ok += header.metaDataSet().has_value() ? 1 : 0;
    }
    const double seconds = double(t.nsecsElapsed()) / 1e9;
    // The rate is 1000 / seconds; for example 0.25 s prints 4000 files/s.
    std::printf("header read: 1000 files in %.3f s = %.0f files/s (%d read)\n", seconds, 1000 / seconds, ok);
    return 0;
}
