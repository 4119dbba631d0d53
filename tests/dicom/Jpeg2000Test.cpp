// JPEG 2000 and HTJ2K files made the way an archive makes them: samplegen's originals
// encoded by Debian's encoders (opj_compress, ojph_compress), wrapped into DICOM by
// samplegen, then read back through the DICOM layer and compared with the originals.

#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/ModalityValues.h"
#include "dicom/iiDcmSlice.h"
#include "platform/AlertSink.h"
#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <gtest/gtest.h>

#include <cstring>

using namespace lumora;

namespace {

// Transfer syntax UIDs handed to samplegen when wrapping. The lossless pair goes with reversible
// encodes and the other pair with the irreversible encodes of the lossy test.
constexpr const char *kJ2kLossless = "1.2.840.10008.1.2.4.90";
constexpr const char *kJ2k = "1.2.840.10008.1.2.4.91";
constexpr const char *kHtLossless = "1.2.840.10008.1.2.4.201";
constexpr const char *kHt = "1.2.840.10008.1.2.4.203";

// Records each alert title for as long as it lives. The destructor installs a null sink, so alerts
// raised after a test ends are not appended to a dead list.
struct Alerts {
    QStringList titles;
    Alerts()
    {
        AlertSink::install([this](const QString &title, const QString &, const QString &) { titles << title; });
    }
    ~Alerts() { AlertSink::install(nullptr); }
};

// One kind of samplegen's codec images (tools/samplegen/CodecImages.cpp).
struct Kind {
    const char *name;
    int frames;
    int bits;            // of the encoder's input
    bool signedInput;    // the codestream holds signed samples
    bool colour;
};

enum class Encoder { OpenJpeg, OpenJph };

struct Case {
    Kind kind;
    Encoder encoder;
};

// gtest uses this to print a Case in failure messages, as the kind's name plus its codec.
void PrintTo(const Case &c, std::ostream *os)
{
    *os << c.kind.name << (c.encoder == Encoder::OpenJpeg ? " (JPEG 2000)" : " (HTJ2K)");
}

QString dir() { return test::home(); }

// Runs a tool through dicomtest::run and, when it fails, fails the current test with the command
// line and the tool's output. It still returns the result so that callers can either assert on it
// or carry on.
bool run(const QString &program, const QStringList &args)
{
    QString output;
    const bool ok = dicomtest::run(program, args, &output);
    if (!ok)
        ADD_FAILURE() << program.toStdString() << " " << args.join(' ').toStdString() << "\n" << output.toStdString();
    return ok;
}

// The lossless (or, with `lossy`, the irreversible) codestream of frame f (from 1).
QString encode(const Kind &k, Encoder encoder, int f, bool lossy)
{
    // For example "<home>/grey12-1" for frame 1 of grey12. samplegen's codec images are looked up
    // under these names with an extension that depends on the input type.
    const QString base = QStringLiteral("%1/%2-%3").arg(dir(), QString::fromLatin1(k.name)).arg(f);
    // Signed samples come from raw files (.rawl for opj_compress, .yuv for ojph_compress), because
    // PGM and PPM carry no sign. Unsigned samples come from .ppm for colour and .pgm for grey.
    const QString input = base + (k.signedInput ? (encoder == Encoder::OpenJpeg ? ".rawl" : ".yuv") : (k.colour ? ".ppm" : ".pgm"));
    QStringList args;
    QString out;
    if (encoder == Encoder::OpenJpeg) {
        out = base + ".j2k";
        args = {"-i", input, "-o", out};
        if (k.signedInput)
            args << "-F" << QStringLiteral("96,80,1,%1,s").arg(k.bits);
        if (lossy)
            args << "-r" << "12" << "-I";
        // A failed encode has already been reported by run(); the output path is returned either
        // way.
        run(LUMORA_OPJ_COMPRESS, args);
    } else {
        out = base + ".j2c";
        // ojph_compress takes reversibility as an explicit true or false. A lossy encode also gets
        // a quantisation step.
        args = {"-i", input, "-o", out, "-reversible", lossy ? "false" : "true"};
        if (lossy)
            args << "-qstep" << "0.01";
        if (k.signedInput)
            args << "-dims" << "{96,80}" << "-num_comps" << "1" << "-signed" << "true" << "-bit_depth" << QString::number(k.bits)
                 << "-downsamp" << "{1,1}";
        run(LUMORA_OJPH_COMPRESS, args);
    }
    return out;
}

QString wrap(const Kind &k, Encoder encoder, const char *syntax, bool lossy)
{
    // Frames are encoded in order from 1 to k.frames, one codestream each, and handed to samplegen
    // after the other arguments in that same order.
    QStringList codestreams;
    for (int f = 1; f <= k.frames; ++f)
        codestreams << encode(k, encoder, f, lossy);
    // The name joins the kind and the syntax UID, so the lossless and lossy wraps of one kind do
    // not overwrite each other.
    const QString out = QStringLiteral("%1/%2-%3.dcm").arg(dir(), QString::fromLatin1(k.name), QString::fromLatin1(syntax));
    // Colour goes through the codestream's reversible (or irreversible) colour transform.
    const QString photometric = k.colour ? (lossy ? "YBR_ICT" : "YBR_RCT") : "-";
    run(LUMORA_SAMPLEGEN, QStringList{"--wrap", QStringLiteral("%1/%2.dcm").arg(dir(), QString::fromLatin1(k.name)), out,
                                      QString::fromLatin1(syntax), photometric} + codestreams);
    return out;
}

class Jpeg2000Lossless : public ::testing::TestWithParam<Case> {
protected:
    // Every test regenerates samplegen's originals in the home directory before encoding them.
    void SetUp() override { ASSERT_TRUE(run(LUMORA_SAMPLEGEN, {"--codec-images", dir()})); }
};

TEST_P(Jpeg2000Lossless, DecodesBitExactToTheOriginal)
{
    const Case &c = GetParam();
    const char *syntax = c.encoder == Encoder::OpenJpeg ? kJ2kLossless : kHtLossless;
    const QString original = QStringLiteral("%1/%2.dcm").arg(dir(), QString::fromLatin1(c.kind.name));
    const QString compressed = wrap(c.kind, c.encoder, syntax, false);
    iiDcmDictionary header(compressed);
    // OpenJPEG wraps are expected to report the transfer syntax keyword "JPEG2000LosslessOnly",
    // while HTJ2K wraps report the bare UID.
    ASSERT_EQ(header.metaInformationValueByKey("TransferSyntaxUID").value_or(QString()),
              c.encoder == Encoder::OpenJpeg ? QString("JPEG2000LosslessOnly") : QString(kHtLossless));
    // Created after wrapping, so the final check counts only alerts raised while decoding.
    Alerts alerts;
    for (int f = 0; f < c.kind.frames; ++f) {
        SCOPED_TRACE(f);
        // The uncompressed original decoded at the same frame is the reference for each frame.
        iiDcmSlice expected(original, f), slice(compressed, f);
        const QByteArrayView want = expected.sliceAsRawData(true);
        const QByteArrayView got = slice.sliceAsRawData(true);
        ASSERT_FALSE(want.isNull());
        ASSERT_FALSE(got.isNull()) << slice.failureReason().toStdString();
        EXPECT_EQ(slice.planes(), c.kind.colour ? 3 : 1);
        ASSERT_EQ(got.size(), want.size());
        // Bit-exact: the two raw buffers must match byte for byte, not merely look alike.
        EXPECT_EQ(std::memcmp(got.data(), want.data(), size_t(want.size())), 0);
        if (!c.kind.colour) {
            // The stored values themselves, not only their picture.
            const auto values = ModalityValues::read(compressed, f);
            const auto reference = ModalityValues::read(original, f);
            ASSERT_TRUE(values && reference);
            EXPECT_EQ(values->values, reference->values);
        }
    }
    EXPECT_TRUE(alerts.titles.isEmpty()) << alerts.titles.join('\n').toStdString();
}

const Kind kGrey8{"grey8", 1, 8, false, false};
const Kind kGrey12{"grey12", 1, 12, false, false};
const Kind kGrey16{"grey16", 1, 16, false, false};
const Kind kSigned12{"signed12", 1, 12, true, false};
const Kind kSigned16{"signed16", 1, 16, true, false};
const Kind kRgb{"rgb", 1, 8, false, true};
const Kind kMultiframe{"multiframe", 3, 12, false, false};
// Header and codestream disagree on signedness: the header's reading of the bits wins.
const Kind kHeaderSigned{"header-signed", 1, 12, false, false};
// A signed 16-bit codestream under a header that reads its bits as unsigned. It runs only with
// OpenJPEG, in line with the note below.
const Kind kHeaderUnsigned{"header-unsigned", 1, 16, true, false};

// HTJ2K of signed samples is left out: ojph_compress 0.9 does not round-trip 12-bit signed
// input, and OpenJPEG 2.5.0 clips the negative samples of its 16-bit signed codestreams.
INSTANTIATE_TEST_SUITE_P(Kinds, Jpeg2000Lossless,
                         ::testing::Values(Case{kGrey8, Encoder::OpenJpeg}, Case{kGrey12, Encoder::OpenJpeg},
                                           Case{kGrey16, Encoder::OpenJpeg}, Case{kSigned12, Encoder::OpenJpeg},
                                           Case{kSigned16, Encoder::OpenJpeg}, Case{kRgb, Encoder::OpenJpeg},
                                           Case{kMultiframe, Encoder::OpenJpeg}, Case{kHeaderSigned, Encoder::OpenJpeg},
                                           Case{kHeaderUnsigned, Encoder::OpenJpeg}, Case{kGrey8, Encoder::OpenJph},
                                           Case{kGrey12, Encoder::OpenJph}, Case{kGrey16, Encoder::OpenJph},
                                           Case{kRgb, Encoder::OpenJph}, Case{kMultiframe, Encoder::OpenJph},
                                           Case{kHeaderSigned, Encoder::OpenJph}),
                         [](const ::testing::TestParamInfo<Case> &info) {
                             // gtest test names may not contain '-', so dashes become '_'. The
                             // suffix keeps the two codecs of one kind apart, for example
                             // "header_signed_j2k".
                             QString name = QString::fromLatin1(info.param.kind.name) + (info.param.encoder == Encoder::OpenJpeg ? "_j2k" : "_htj2k");
                             return name.replace('-', '_').toStdString();
                         });

// The samples of a 96 x 80 PGM written by opj_decompress: the file's last 96 x 80 (8-bit)
// or 2 x 96 x 80 (16-bit, big-endian) bytes, whatever its header lines hold.
std::vector<double> pgmSamples(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = f.readAll();
    const qsizetype n = 96 * 80;
    // Sample bytes come to 7680 at 8 bits and 15360 at 16 bits. Only a 16-bit file exceeds 15360
    // bytes, so the file size alone decides the sample width.
    const bool wide = bytes.size() > 2 * n;
    std::vector<double> out;
    // Counting back from the end skips header text of any length. 16-bit samples are read as
    // big-endian byte pairs.
    for (qsizetype i = bytes.size() - n * (wide ? 2 : 1); i < bytes.size(); i += wide ? 2 : 1)
        out.push_back(wide ? double((uchar(bytes[i]) << 8) | uchar(bytes[i + 1])) : double(uchar(bytes[i])));
    return out;
}

TEST(Jpeg2000Lossy, WithinOneGreyLevelOfOpenJpegsOwnDecode)
{
    ASSERT_TRUE(run(LUMORA_SAMPLEGEN, {"--codec-images", dir()}));
    // opj_decompress serves as the reference decoder for both encoders' lossy codestreams.
    for (Encoder encoder : {Encoder::OpenJpeg, Encoder::OpenJph}) {
        SCOPED_TRACE(encoder == Encoder::OpenJpeg ? "JPEG 2000" : "HTJ2K");
        const QString file = wrap(kGrey12, encoder, encoder == Encoder::OpenJpeg ? kJ2k : kHt, true);
        // This is the frame-1 codestream that wrap() just produced, decoded directly rather than
        // through DICOM.
        const QString codestream = QStringLiteral("%1/grey12-1.%2").arg(dir(), encoder == Encoder::OpenJpeg ? "j2k" : "j2c");
        const QString decoded = dir() + "/opj-decoded.pgm";
        ASSERT_TRUE(run(LUMORA_OPJ_DECOMPRESS, {"-i", codestream, "-o", decoded}));
        const std::vector<double> reference = pgmSamples(decoded);
        const auto values = ModalityValues::read(file);
        ASSERT_TRUE(values.has_value());
        ASSERT_EQ(values->values.size(), reference.size());
        // The uncompressed original shows how many samples the lossy encode actually changed.
        const std::vector<double> original = ModalityValues::read(dir() + "/grey12.dcm")->values;
        int differences = 0, lossy = 0;
        for (size_t i = 0; i < reference.size(); ++i) {
            // A sample that differs from the reference decode by more than one grey level counts
            // as a difference. Any change from the original counts toward `lossy`.
            differences += std::abs(values->values[i] - reference[i]) > 1;
            lossy += values->values[i] != original[i];
        }
        EXPECT_EQ(differences, 0);
        EXPECT_GT(lossy, 0);   // the codestream really is lossy
    }
}

// A syntax nothing here decodes: the alert names the compression, the header still reads.
TEST(Jpeg2000, UndecodableSyntaxIsNamedInTheAlert)
{
    ASSERT_TRUE(run(LUMORA_SAMPLEGEN, {"--codec-images", dir()}));
    // A valid lossless codestream is wrapped under a video syntax, so only the declared syntax
    // makes decoding fail.
    const QString codestream = encode(kGrey8, Encoder::OpenJpeg, 1, false);
    const QString file = dir() + "/video.dcm";
    ASSERT_TRUE(run(LUMORA_SAMPLEGEN, {"--wrap", dir() + "/grey8.dcm", file, "1.2.840.10008.1.2.4.102", "-", codestream}));
    Alerts alerts;
    iiDcmSlice slice(file);
    EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
    // The alert title is the generic load error followed by the same text that failureReason()
    // returns.
    EXPECT_EQ(alerts.titles, QStringList{"Error: Unable to load DICOM file: MPEG-4 AVC/H.264 video pixel data cannot be decoded"});
    EXPECT_EQ(slice.failureReason(), "MPEG-4 AVC/H.264 video pixel data cannot be decoded");
    iiDcmDictionary header(file);
    // Reading the header does not depend on decoding pixels: the SeriesDescription copied from the
    // grey8 original still reads.
    EXPECT_EQ(header.metaDataSetValueByKey("SeriesDescription"), QString("grey8"));
}

// A directory record that makes DCMTK throw std::out_of_range while the file is read.
TEST(DamagedFile, ExceptionInsideDcmtkMakesTheFileUnreadable)
{
    // LUMORA_DICOM_FIXTURES is a string literal, joined to the file name at compile time.
    const QString file = QStringLiteral(LUMORA_DICOM_FIXTURES "/damaged-directory-record.dcm");
    ASSERT_TRUE(QFile::exists(file));
    // Captures log lines for the log.contains check below.
    Log::Capture log;
    Alerts alerts;
    iiDcmDictionary header(file);
    EXPECT_FALSE(header.metaDataSet().has_value());
    EXPECT_TRUE(header.metaDataSet()->isEmpty());
    iiDcmSlice slice(file);
    EXPECT_EQ(slice.sliceAsCGImageRef(true), nullptr);
    EXPECT_EQ(alerts.titles, QStringList{"Error: Unable to load DICOM file: Invalid DICOM file"});
    EXPECT_FALSE(ModalityValues::read(file).has_value());
    EXPECT_TRUE(log.contains("Error: DCMTK threw while reading a header"));

    // In both the header mode and the render mode, the damaged file must give a normal exit with
    // code 1 and a "cannot" message on stderr, rather than a crash.
    for (const QStringList &args : {QStringList{"header", file}, QStringList{"render", file, dir() + "/out.png"}}) {
        QProcess tool;
        tool.start(LUMORA_DICOMTOOL, args);
        // Each tool run may take up to sixty seconds before the test fails.
        ASSERT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitStatus(), QProcess::NormalExit) << args.first().toStdString();
        EXPECT_EQ(tool.exitCode(), 1);
        EXPECT_TRUE(tool.readAllStandardError().contains("lumora-dicomtool: cannot"));
    }
}

}
