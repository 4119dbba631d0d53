/*
 * Checks the bundled sample archives and the tools built on them. readArchive unzips an archive
 * into memory with minizip, and parseManifest takes the patient, study, document and series
 * attributes from its manifest.xml entry. Tests write the entries back under the test home, so the
 * slice, dictionary and fileset classes can open them as files. Rendered frames are compared
 * sample for sample with PNGs that DCMTK's converters produce through dicomtest::run, either in
 * place or through samePixels. Other tests rerun the sample generator, to check that it rebuilds
 * the archives byte for byte and lays out the demo library.
 */
#include "DicomFixtures.h"
#include "TestSupport.h"

#include "dicom/iiDcmFileset.h"
#include "dicom/iiDcmSlice.h"

#include <QDir>
#include <QRegularExpression>
#include <QSet>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QXmlStreamReader>
#include <QtEndian>
#include <gtest/gtest.h>

#include <unzip.h>

using namespace lumora;

namespace {

// One archive member: its name as UTF-8 and all of its uncompressed bytes.
struct Entry {
    QString name;
    QByteArray bytes;
};

// Returns the members in archive order, returns an empty list when the archive cannot be opened,
// and stops at the first member whose info, open or read fails, keeping the entries read before
// it.
QList<Entry> readArchive(const QString &path)
{
    QList<Entry> entries;
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip)
        return entries;
    for (int rc = unzGoToFirstFile(zip); rc == UNZ_OK; rc = unzGoToNextFile(zip)) {
        char name[512];
        unz_file_info64 info;
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            break;
        // The buffer is sized from the header's uncompressed size, and a single read must fill it
        // exactly; a short read or an error code ends the loop, so this member and all later ones
        // are dropped.
        QByteArray bytes(qsizetype(info.uncompressed_size), Qt::Uninitialized);
        if (unzOpenCurrentFile(zip) != UNZ_OK)
            break;
        const int read = unzReadCurrentFile(zip, bytes.data(), unsigned(bytes.size()));
        unzCloseCurrentFile(zip);
        if (read != bytes.size())
            break;
        entries.append({QString::fromUtf8(name), bytes});
    }
    unzClose(zip);
    return entries;
}

// n selects the numbered archive (1 to 3 in these tests) in the sample directory given at build
// time.
QString archivePath(int n)
{
    return QStringLiteral(LUMORA_SAMPLE_DIR "/PictoraLocalSamples-%1.zip").arg(n);
}

// count is 0 when NumberSeriesRelatedInstances is missing or is not an integer, because toInt
// returns 0 then.
struct ManifestSeries {
    QString uid;
    int count = 0;
};

// hasPatient is set by any PatientTrait element, while patientName, studyUid and hasDocument take
// the last matching element's value; series keeps document order.
struct Manifest {
    QString patientName, studyUid;
    bool hasPatient = false, hasDocument = false;
    QList<ManifestSeries> series;
};

// Only start elements are inspected, and their attributes are read by name; unknown elements are
// skipped.
Manifest parseManifest(const QByteArray &xml)
{
    Manifest m;
    QXmlStreamReader reader(xml);
    while (!reader.atEnd()) {
        if (reader.readNext() != QXmlStreamReader::StartElement)
            continue;
        const auto attrs = reader.attributes();
        if (reader.name() == QLatin1String("PatientTrait")) {
            m.hasPatient = true;
            m.patientName = attrs.value("Name").toString();
        } else if (reader.name() == QLatin1String("Study")) {
            m.studyUid = attrs.value("InstanceUid").toString();
        } else if (reader.name() == QLatin1String("Document")) {
            m.hasDocument = !attrs.value("Title").isEmpty();
        } else if (reader.name() == QLatin1String("Series")) {
            m.series.append({attrs.value("InstanceUid").toString(), attrs.value("NumberSeriesRelatedInstances").toInt()});
        }
    }
    // Malformed XML fails the calling test through EXPECT, but whatever was parsed before the
    // error is still returned.
    EXPECT_FALSE(reader.hasError()) << reader.errorString().toStdString();
    return m;
}

// Archives: images in instance order, then the manifest, then the report.
TEST(DicomSamples, ArchiveLayout)
{
    // seriesOfEntries is only used to check its first UID against the manifest's first series; an
    // empty list skips that check.
    struct Case {
        int number;
        int images;
        int width, height, planes;
        QStringList seriesOfEntries;   // expected series UID per image entry ("" = any, one series)
    } cases[] = {
        {1, 40, 512, 512, 1, {}},
        {2, 13, 256, 256, 1, {"1.3.232837888276762859481669379363784841634533559214"}},
        {3, 5, 640, 480, 3, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.number);
        const QList<Entry> entries = readArchive(archivePath(c.number));
        // Entries are the images, then the manifest, then the report; archive 2, for example, must
        // hold 13 + 2 = 15 entries.
        ASSERT_EQ(entries.size(), c.images + 2);
        EXPECT_EQ(entries[c.images].name, "manifest.xml");
        EXPECT_EQ(entries[c.images + 1].name, "report.txt");
        EXPECT_TRUE(entries[c.images + 1].bytes.contains("REPORT"));
        const Manifest manifest = parseManifest(entries[c.images].bytes);
        EXPECT_TRUE(manifest.hasPatient);
        EXPECT_TRUE(manifest.hasDocument);
        EXPECT_TRUE(manifest.patientName.contains("SAMPLE"));
        // The instance counts summed over the manifest's series must equal the number of image
        // entries, for example 40 for archive 1.
        int listed = 0;
        for (const ManifestSeries &s : manifest.series)
            listed += s.count;
        EXPECT_EQ(listed, c.images);

        QString previousSeries;
        int previousInstance = 0;
        for (int i = 0; i < c.images; ++i) {
            // Each archive writes into its own subdirectory (a1, a2, a3), so entries with the same
            // name in different archives do not overwrite each other.
            const QString file = test::writeFile(QStringLiteral("a%1/%2").arg(c.number).arg(entries[i].name), entries[i].bytes);
            iiDcmSlice slice(file);
            iiDcmDictionary &header = slice.dicomDictionary();
            EXPECT_TRUE(header._metaDataSetValueByKeyOrEmpty("PatientName").contains("SAMPLE"));
            EXPECT_EQ(header._metaDataSetValueByKeyOrEmpty("StudyInstanceUID"), manifest.studyUid);
            const QString series = header._metaDataSetValueByKeyOrEmpty("SeriesInstanceUID");
            // In archive 2, only the first image belongs to the manifest's first series and every
            // later image to the second, so that manifest must list at least two series.
            if (c.number == 2) {
                EXPECT_EQ(series, i == 0 ? manifest.series[0].uid : manifest.series[1].uid);
            }
            // Instance numbers must rise within a run of one series, and each new series must
            // start at 1; previousSeries starts empty, so the first entry normally must be
            // instance 1.
            if (series == previousSeries) {
                EXPECT_GT(slice.sliceInstanceNumber(), previousInstance) << "entry " << i;
            } else {
                EXPECT_EQ(slice.sliceInstanceNumber(), 1) << "entry " << i;
            }
            previousSeries = series;
            previousInstance = slice.sliceInstanceNumber();
            // Only the first image is rendered, to check its width, height and plane count (3 for
            // the colour ultrasound archive).
            if (i == 0) {
                ASSERT_NE(slice.sliceAsCGImageRef(true), nullptr);
                EXPECT_EQ(slice.width(), c.width);
                EXPECT_EQ(slice.height(), c.height);
                EXPECT_EQ(slice.planes(), c.planes);
            }
        }
        if (!c.seriesOfEntries.isEmpty()) {
            EXPECT_EQ(manifest.series[0].uid, c.seriesOfEntries[0]);
        }
    }
    // The CT is signed with a rescale, as real CT is.
    const QList<Entry> ct = readArchive(archivePath(1));
    // The first entry of archive 1 and the fifth entry of archive 3 (index 4) are taken as the
    // signed CT and the cine loop.
    iiDcmDictionary header(test::writeFile("ct.dcm", ct[0].bytes));
    EXPECT_EQ(header._metaDataSetValueByKeyOrEmpty("PixelRepresentation"), "1");
    EXPECT_EQ(header._metaDataSetValueByKeyOrEmpty("RescaleIntercept"), "-1024");
    EXPECT_FALSE(header._metaDataSetValueByKeyOrEmpty("SliceLocation").isEmpty());
    // The ultrasound study ends with a cine loop: 30 frames with their frame time.
    const QList<Entry> us = readArchive(archivePath(3));
    iiDcmSlice cine(test::writeFile("cine.dcm", us[4].bytes));
    EXPECT_EQ(cine.numberOfFrames(), 30);
    EXPECT_EQ(cine.dicomDictionary()._metaDataSetValueByKeyOrEmpty("FrameTime"), "33.33");
    EXPECT_EQ(cine.dicomDictionary()._metaDataSetValueByKeyOrEmpty("SOPClassUID"), "UltrasoundMultiframeImageStorage");
}

// Every frame of every sample image renders exactly as DCMTK's own dcm2pnm +Wm +on2 +F n does.
TEST(DicomSamples, RenderMatchesDcm2pnm)
{
    // file is the path written to disk, and frame is zero-based.
    struct Frame {
        QString file;
        int frame;
    };
    QList<Frame> frames;
    // The last two entries of each archive (manifest and report) are skipped; the frame count is
    // read from a new slice each time the loop condition runs.
    for (int n = 1; n <= 3; ++n) {
        const QList<Entry> entries = readArchive(archivePath(n));
        ASSERT_GT(entries.size(), 2);
        for (int i = 0; i < entries.size() - 2; ++i) {
            const QString file = test::writeFile(QStringLiteral("x%1/%2").arg(n).arg(entries[i].name), entries[i].bytes);
            for (int frame = 0; frame < iiDcmSlice(file).numberOfFrames(); ++frame)
                frames.append({file, frame});
        }
    }
    // 40 CT frames, 13 MR frames, the 4 single-frame ultrasound images and the 30-frame cine loop
    // make 87 frames.
    EXPECT_EQ(frames.size(), 40 + 13 + 4 + 30);
    for (const Frame &f : frames) {
        SCOPED_TRACE(QStringLiteral("%1 frame %2").arg(f.file).arg(f.frame).toStdString());
        // dcm2pnm numbers frames from 1, so frame + 1 is used both in the PNG name and as the +F
        // argument.
        const QString png = QStringLiteral("%1.%2.png").arg(f.file).arg(f.frame + 1);
        QString output;
        ASSERT_TRUE(dicomtest::run(LUMORA_DCM2PNM, {"+Wm", "+on2", "+F", QString::number(f.frame + 1), f.file, png}, &output))
            << output.toStdString();
        QImage reference(png);
        ASSERT_FALSE(reference.isNull());
        iiDcmSlice slice(f.file, f.frame);
        const QImage *image = slice.sliceAsCGImageRef(true);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(image->size(), reference.size());
        // Grey frames are compared as raw rows of width * 2 bytes against the reference converted
        // to 16-bit grey.
        if (slice.planes() == 1) {
            reference = reference.convertToFormat(QImage::Format_Grayscale16);
            for (int y = 0; y < image->height(); ++y)
                ASSERT_EQ(std::memcmp(image->constScanLine(y), reference.constScanLine(y), size_t(image->width()) * 2), 0)
                    << "row " << y;
        } else {
            // 16-bit PNG of an 8-bit colour image: each sample is v * 257.
            reference = reference.convertToFormat(QImage::Format_RGBX64);
            for (int y = 0; y < image->height(); ++y) {
                // Our row holds three 8-bit samples per pixel; the reference row holds four 16-bit
                // samples per pixel, and the fourth is ignored; for example, 200 must appear as
                // 51400.
                const auto *ours = image->constScanLine(y);
                const auto *theirs = reinterpret_cast<const quint16 *>(reference.constScanLine(y));
                for (int x = 0; x < image->width(); ++x)
                    for (int k = 0; k < 3; ++k)
                        ASSERT_EQ(ours[3 * x + k] * 257, theirs[4 * x + k]) << x << "," << y;
            }
        }
    }
}

// The generator is deterministic, so repeated builds give identical archives.
TEST(DicomSamples, GeneratorIsDeterministic)
{
    // The generator writes a second set of archives under again/, and each one must equal the
    // built archive byte for byte.
    const QString out = test::home() + "/again";
    QString output;
    ASSERT_TRUE(dicomtest::run(LUMORA_SAMPLEGEN, {"--archives", out}, &output)) << output.toStdString();
    for (int n = 1; n <= 3; ++n) {
        QFile built(archivePath(n)), again(QStringLiteral("%1/PictoraLocalSamples-%2.zip").arg(out).arg(n));
        ASSERT_TRUE(built.open(QIODevice::ReadOnly));
        ASSERT_TRUE(again.open(QIODevice::ReadOnly));
        EXPECT_TRUE(built.readAll() == again.readAll()) << n;
    }
}

// True when our 16-bit grey or 8-bit RGB picture equals DCMTK's 16-bit PNG sample for sample.
bool samePixels(const QImage &ours, const QImage &reference)
{
    // Grey images use QImage equality against the reference converted to 16-bit grey; any other
    // format is brought to RGB888 and each channel times 257 is compared with the 16-bit channel,
    // skipping the fourth.
    if (ours.size() != reference.size())
        return false;
    if (ours.format() == QImage::Format_Grayscale16)
        return ours == reference.convertToFormat(QImage::Format_Grayscale16);
    const QImage wide = reference.convertToFormat(QImage::Format_RGBX64);
    const QImage rgb = ours.convertToFormat(QImage::Format_RGB888);
    for (int y = 0; y < rgb.height(); ++y) {
        const uchar *a = rgb.constScanLine(y);
        const auto *b = reinterpret_cast<const quint16 *>(wide.constScanLine(y));
        for (int x = 0; x < rgb.width(); ++x)
            for (int k = 0; k < 3; ++k)
                if (a[3 * x + k] * 257 != b[4 * x + k])
                    return false;
    }
    return true;
}

// lumora-dicomtool render gives the same pixels as dcmj2pnm, compressed files included.
TEST(DicomSamples, DicomtoolRenderMatchesDcmj2pnm)
{
    // The fourth MR entry serves as the grey source and the second ultrasound entry as the colour
    // source.
    const QList<Entry> mr = readArchive(archivePath(2));
    const QList<Entry> us = readArchive(archivePath(3));
    ASSERT_GT(mr.size(), 3);
    ASSERT_GT(us.size(), 2);
    const QString grey = test::writeFile("tool/grey.dcm", mr[3].bytes);
    const QString colour = test::writeFile("tool/colour.dcm", us[1].bytes);
    // tool, when set, compresses the source with options before rendering; reference is the DCMTK
    // converter that can decode the result.
    struct Case {
        const char *name;
        QString source;
        const char *tool;   // nullptr: the file as it is
        QStringList options;
        QImage::Format format;
        const char *reference = LUMORA_DCMJ2PNM;   // dcmj2pnm knows JPEG and RLE, dcml2pnm JPEG-LS
    } cases[] = {
        {"grey", grey, nullptr, {}, QImage::Format_Grayscale16},
        {"grey-jpeg-lossless", grey, LUMORA_DCMCJPEG, {"+e1"}, QImage::Format_Grayscale16},
        {"grey-jpeg-ls", grey, LUMORA_DCMCJPLS, {}, QImage::Format_Grayscale16, LUMORA_DCML2PNM},
        {"grey-rle", grey, LUMORA_DCMCRLE, {}, QImage::Format_Grayscale16},
        {"colour", colour, nullptr, {}, QImage::Format_RGB888},
        {"colour-jpeg-baseline", colour, LUMORA_DCMCJPEG, {"+eb"}, QImage::Format_RGB888},
        {"colour-rle", colour, LUMORA_DCMCRLE, {}, QImage::Format_RGB888},
        {"colour-jpeg-ls", colour, LUMORA_DCMCJPLS, {}, QImage::Format_RGB888, LUMORA_DCML2PNM},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        QString file = c.source;
        // Each compressed case gets its own tool/<name>.dcm, so the reference PNG and our PNG are
        // written next to that file.
        if (c.tool) {
            file = test::home() + QStringLiteral("/tool/%1.dcm").arg(c.name);
            ASSERT_TRUE(dicomtest::run(c.tool, c.options + QStringList{c.source, file}));
        }
        // The reference uses the same +Wm +on2 options as RenderMatchesDcm2pnm, so both
        // comparisons use DCMTK's min-max window and 16-bit output.
        ASSERT_TRUE(dicomtest::run(c.reference, {"+Wm", "+on2", file, file + ".ref.png"}));
        QString output;
        ASSERT_TRUE(dicomtest::run(LUMORA_DICOMTOOL, {"render", file, file + ".png"}, &output)) << output.toStdString();
        const QImage ours(file + ".png"), theirs(file + ".ref.png");
        ASSERT_FALSE(theirs.isNull());
        // An image that failed to load converts to an invalid format, so this line fails when the
        // tool wrote nothing readable.
        EXPECT_EQ(ours.convertToFormat(c.format).format(), c.format);
        EXPECT_TRUE(samePixels(ours, theirs));
    }

    QString output;
    // A one-byte file must make render exit with failure and print the message, and header must
    // also fail on the same file.
    EXPECT_FALSE(dicomtest::run(LUMORA_DICOMTOOL, {"render", test::writeFile("tool/bad.dcm", "x"), test::home() + "/bad.png"}, &output));
    EXPECT_TRUE(output.contains("cannot render DICOM file")) << output.toStdString();
    EXPECT_FALSE(dicomtest::run(LUMORA_DICOMTOOL, {"header", test::home() + "/tool/bad.dcm"}, &output));
    // Thumbnails come out 180 x 180 for this 256 x 256 source.
    EXPECT_TRUE(dicomtest::run(LUMORA_DICOMTOOL, {"thumbnail", grey, test::home() + "/thumb.png"}));
    EXPECT_EQ(QImage(test::home() + "/thumb.png").size(), QSize(180, 180));
    EXPECT_TRUE(dicomtest::run(LUMORA_DICOMTOOL, {"header", grey}, &output));
    EXPECT_TRUE(output.contains("\"SeriesInstanceUID\": \"1.3.1090449958695552303951544689758617093140842305995\""));
    // series scans the whole tool directory, which by now holds the grey and colour sources and
    // their compressed copies.
    EXPECT_TRUE(dicomtest::run(LUMORA_DICOMTOOL, {"series", test::home() + "/tool"}, &output));
    EXPECT_TRUE(output.contains("\"instanceNumber\": 3")) << output.toStdString();
}

// The demo library of the record server: the layout docs/dicom.md promises.
TEST(DicomSamples, DemoLibraryLayout)
{
    // --library writes one directory per patient ID; the entry list must be exactly these five.
    const QString dir = test::home() + "/library";
    QString output;
    ASSERT_TRUE(dicomtest::run(LUMORA_SAMPLEGEN, {"--library", dir}, &output)) << output.toStdString();
    const QStringList patients = QDir(dir).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_EQ(patients, (QStringList{"MRN10001", "MRN10002", "MRN10003", "MRN10004", "MRN10005"}));
    QSet<QString> modalities;
    QSet<QString> documentTypes;
    for (const QString &patient : patients) {
        SCOPED_TRACE(patient.toStdString());
        const QDir patientDir(dir + "/" + patient);
        // Every document name must be date_words.extension, and exactly two documents per patient
        // are PDF or text.
        const QStringList docs = QDir(patientDir.filePath("documents")).entryList(QDir::Files);
        // Every patient has a PDF and a text note; some also a letter (RTF) and a care plan (DOCX).
        ASSERT_GE(docs.size(), 2);
        EXPECT_EQ(docs.filter(QRegularExpression("\\.(pdf|txt)$")).size(), 2);
        QFile pdf(patientDir.filePath("documents/" + docs.filter(".pdf").value(0)));
        ASSERT_TRUE(pdf.open(QIODevice::ReadOnly));
        const QByteArray pdfBytes = pdf.readAll();
        // Trailing whitespace is trimmed before the %%EOF check, so a final newline still passes.
        EXPECT_TRUE(pdfBytes.startsWith("%PDF-1.4") && pdfBytes.trimmed().endsWith("%%EOF"));
        EXPECT_EQ(docs.filter(QRegularExpression("^\\d{4}-\\d{2}-\\d{2}_[A-Za-z_-]+\\.(pdf|txt|rtf|docx)$")).size(), docs.size());
        for (const QString &doc : docs) {
            documentTypes << QFileInfo(doc).suffix();
            QFile file(patientDir.filePath("documents/" + doc));
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (doc.endsWith(".rtf"))
                EXPECT_TRUE(bytes.startsWith("{\\rtf1") && bytes.trimmed().endsWith("}")) << doc.toStdString();
            if (doc.endsWith(".docx"))
                EXPECT_TRUE(bytes.startsWith("PK\x03\x04")) << doc.toStdString();
        }

        // Only directories starting with 20 count as studies; their first eight characters must
        // equal StudyDate.
        const QStringList studies = patientDir.entryList({"20*"}, QDir::Dirs);
        ASSERT_FALSE(studies.isEmpty());
        for (const QString &study : studies) {
            const QString studyPath = patientDir.filePath(study);
            EXPECT_TRUE(QFile::exists(studyPath + "/report.txt"));
            const QStringList seriesDirs = QDir(studyPath).entryList({"series*"}, QDir::Dirs);
            // The fileset built from one study directory must deduce exactly one series per
            // series* subdirectory.
            const auto fileset = iiDcmFileset::fromPaths({studyPath});
            ASSERT_NE(fileset, nullptr);
            EXPECT_EQ(int(fileset->series().size()), seriesDirs.size());
            for (const auto &series : fileset->series()) {
                iiDcmDictionary &header = series->slice(0)->dicomDictionary();
                EXPECT_EQ(header._metaDataSetValueByKeyOrEmpty("PatientID"), patient);
                // Library names must not contain SAMPLE, unlike the names in the archives.
                EXPECT_FALSE(header._metaDataSetValueByKeyOrEmpty("PatientName").contains("SAMPLE"));
                EXPECT_EQ(header._metaDataSetValueByKeyOrEmpty("StudyDate"), study.left(8));
                modalities << header._metaDataSetValueByKeyOrEmpty("Modality");
                EXPECT_FALSE(header._metaDataSetValueByKeyOrEmpty("SeriesDescription").isEmpty());
                EXPECT_NE(series->slice(0)->sliceAsCGImageRef(true), nullptr);
            }
        }
    }
    // Gathered over all patients, the modalities and document suffixes must match these sets
    // exactly, with nothing more and nothing less.
    EXPECT_EQ(modalities, (QSet<QString>{"CT", "MR", "CR"}));
    EXPECT_EQ(documentTypes, (QSet<QString>{"pdf", "txt", "rtf", "docx"}));
}

}
