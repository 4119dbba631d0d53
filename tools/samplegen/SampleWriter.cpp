/*
 * Writes the generator's output files: DICOM images through DCMTK, zip packages through minizip,
 * and one-page PDF, RTF and DOCX documents built as text. Errors come back as return values.
 * writeDicom, writeZip and writeDocx return an empty string on success or a message for fail() to
 * print, while writeFile returns a bool. uidFor derives identifiers from names, so separate runs
 * write matching UIDs. writeDocx builds its three XML parts in memory and packs them through
 * writeZip.
 */
#include "SampleWriter.h"

#include <QCryptographicHash>
#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <zip.h>

#include <cmath>
#include <cstdio>

int fail(const QString &message)
{
    std::fprintf(stderr, "lumora-samplegen: %s\n", qPrintable(message));
    return 1;
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    // True only when the file opens and every byte is written. The file is truncated on open, so a
    // shorter write leaves no old trailing bytes.
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QString uidFor(const QString &name)
{
    // The 16 digest bytes are treated as one big-endian number.
    const QByteArray md5 = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Md5);
    // 128-bit big-endian number to decimal by repeated division.
    std::vector<uint8_t> digits(md5.begin(), md5.end());
    QString decimal;
    bool nonZero = true;
    // Each pass divides the whole number by 10 in place, byte by byte, carrying the remainder into
    // the next byte. The final remainder is the next decimal digit, lowest first, hence the
    // prepend. Example with bytes 0x01 0x2C (300): pass one leaves 0x00 0x1E and digit 0, pass two
    // leaves 0x00 0x03 and digit 0, and pass three leaves zero and digit 3, giving "300".
    while (nonZero) {
        nonZero = false;
        unsigned remainder = 0;
        for (uint8_t &d : digits) {
            const unsigned cur = remainder * 256 + d;
            d = uint8_t(cur / 10);
            remainder = cur % 10;
            if (d)
                nonZero = true;
        }
        decimal.prepend(QChar(u'0' + char16_t(remainder)));
    }
    return QStringLiteral("2.25.") + decimal;
}

static QString num(double v)
{
    // Up to ten significant digits in the shortest form, so 0.9375 stays "0.9375" and 3.0 becomes
    // "3".
    return QString::number(v, 'g', 10);
}

QString writeDicom(const QString &path, const Patient &patient, const StudyInfo &study,
                   const SeriesInfo &series, const ImageInfo &image)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    // Every string element goes through Latin-1 bytes, matching the ISO_IR 100 character set that
    // is declared first.
    auto put = [ds](const DcmTagKey &key, const QString &value) {
        ds->putAndInsertString(key, value.toLatin1().constData());
    };
    put(DCM_SpecificCharacterSet, "ISO_IR 100");
    put(DCM_ImageType, image.imageType);
    put(DCM_SOPClassUID, image.sopClass);
    put(DCM_SOPInstanceUID, image.sopInstance);
    put(DCM_StudyDate, study.date);
    put(DCM_SeriesDate, series.date);
    put(DCM_ContentDate, series.date);
    put(DCM_StudyTime, study.time);
    put(DCM_SeriesTime, series.time);
    put(DCM_ContentTime, series.time);
    put(DCM_AccessionNumber, study.accession);
    put(DCM_Modality, series.modality);
    put(DCM_Manufacturer, "Lumora");
    put(DCM_InstitutionName, study.institution);
    put(DCM_ReferringPhysicianName, study.referring);
    put(DCM_StudyDescription, study.description);
    put(DCM_SeriesDescription, series.description);
    put(DCM_PatientName, patient.name);
    put(DCM_PatientID, patient.id);
    put(DCM_PatientBirthDate, patient.birthDate);
    put(DCM_PatientSex, patient.sex);
    put(DCM_BodyPartExamined, series.bodyPart);
    // A value of 0 or less leaves the element out. The same rule holds below for spacing between
    // slices, pixel spacing and window width.
    if (image.sliceThickness > 0)
        put(DCM_SliceThickness, num(image.sliceThickness));
    // Every CT image gets a fixed tube voltage; other modalities get none.
    if (series.modality == "CT")
        put(DCM_KVP, "120");
    if (!series.repetitionTime.isEmpty())
        put(DCM_RepetitionTime, series.repetitionTime);
    if (!series.echoTime.isEmpty())
        put(DCM_EchoTime, series.echoTime);
    if (image.spacingBetweenSlices > 0)
        put(DCM_SpacingBetweenSlices, num(image.spacingBetweenSlices));
    put(DCM_StudyInstanceUID, study.uid);
    put(DCM_SeriesInstanceUID, series.uid);
    put(DCM_StudyID, study.studyId);
    put(DCM_SeriesNumber, QString::number(series.number));
    put(DCM_InstanceNumber, QString::number(image.instanceNumber));
    // Position and orientation are written only together. Orientation is the row direction
    // followed by the column direction, six values joined with backslashes.
    if (image.hasPosition) {
        put(DCM_ImagePositionPatient, QStringLiteral("%1\\%2\\%3").arg(num(image.position[0]), num(image.position[1]), num(image.position[2])));
        QStringList o;
        for (double v : image.orientation)
            o << num(v);
        put(DCM_ImageOrientationPatient, o.join('\\'));
    }
    if (!series.frameOfReference.isEmpty())
        put(DCM_FrameOfReferenceUID, series.frameOfReference);
    if (image.hasSliceLocation)
        put(DCM_SliceLocation, num(image.sliceLocation));
    // A non-empty rgb buffer makes the whole image 8-bit, three-sample, interleaved colour and
    // ignores bitsStored. Otherwise grey is written as 16-bit words with HighBit one below
    // BitsStored, e.g. 12 stored bits give HighBit 11.
    const bool colour = !image.rgb.empty();
    ds->putAndInsertUint16(DCM_SamplesPerPixel, colour ? 3 : 1);
    put(DCM_PhotometricInterpretation, image.photometric);
    if (colour)
        ds->putAndInsertUint16(DCM_PlanarConfiguration, 0);
    ds->putAndInsertUint16(DCM_Rows, Uint16(image.rows));
    ds->putAndInsertUint16(DCM_Columns, Uint16(image.columns));
    if (image.pixelSpacing > 0)
        put(DCM_PixelSpacing, QStringLiteral("%1\\%1").arg(num(image.pixelSpacing)));
    ds->putAndInsertUint16(DCM_BitsAllocated, colour ? 8 : 16);
    ds->putAndInsertUint16(DCM_BitsStored, Uint16(colour ? 8 : image.bitsStored));
    ds->putAndInsertUint16(DCM_HighBit, Uint16(colour ? 7 : image.bitsStored - 1));
    ds->putAndInsertUint16(DCM_PixelRepresentation, image.pixelSigned ? 1 : 0);
    // A multi-frame image points its frame increment at Frame Time and derives Cine Rate from it:
    // 33.33 ms per frame gives round(30.003) = 30.
    if (image.frames > 1) {
        put(DCM_NumberOfFrames, QString::number(image.frames));
        ds->putAndInsertTagKey(DCM_FrameIncrementPointer, DCM_FrameTime);
        put(DCM_FrameTime, num(image.frameTime));
        put(DCM_CineRate, QString::number(std::lround(1000.0 / image.frameTime)));
    }
    if (image.windowWidth > 0) {
        put(DCM_WindowCenter, num(image.windowCenter));
        put(DCM_WindowWidth, num(image.windowWidth));
    }
    if (image.hasRescale) {
        put(DCM_RescaleIntercept, num(image.rescaleIntercept));
        put(DCM_RescaleSlope, num(image.rescaleSlope));
        if (!image.rescaleType.isEmpty())
            put(DCM_RescaleType, image.rescaleType);
    }
    // The pixel element count is the vector's size, so the caller fills rows x columns x frames
    // samples, three bytes each for RGB.
    OFCondition status;
    if (colour)
        status = ds->putAndInsertUint8Array(DCM_PixelData, image.rgb.data(), unsigned(image.rgb.size()));
    else
        status = ds->putAndInsertUint16Array(DCM_PixelData, image.grey.data(), unsigned(image.grey.size()));
    if (status.bad())
        return QString::fromLatin1(status.text());
    // The save error names the path, so the caller can print the text unchanged.
    status = file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit);
    if (status.bad())
        return QStringLiteral("%1: %2").arg(path, QString::fromLatin1(status.text()));
    return {};
}

QString writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries)
{
    // Any earlier file at the path is removed, so the archive is created fresh rather than added
    // to.
    QFile::remove(path);
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    if (!zip)
        return QStringLiteral("cannot create %1").arg(path);
    for (const auto &entry : entries) {
        zip_fileinfo info = {};
        info.tmz_date.tm_year = 2024;   // fixed, so builds are byte-identical
        info.tmz_date.tm_mon = 0;
        info.tmz_date.tm_mday = 1;
        // Entries are deflated at the default level. The zip64 flag is set only for an entry of
        // 0xffffffff bytes or more, so ordinary entries keep plain headers.
        int rc = zipOpenNewFileInZip64(zip, entry.first.toUtf8().constData(), &info, nullptr, 0,
                                       nullptr, 0, nullptr, Z_DEFLATED, Z_DEFAULT_COMPRESSION,
                                       entry.second.size() >= 0xffffffffLL ? 1 : 0);
        if (rc == ZIP_OK)
            rc = zipWriteInFileInZip(zip, entry.second.constData(), unsigned(entry.second.size()));
        if (rc == ZIP_OK)
            rc = zipCloseFileInZip(zip);
        // On a failure the archive is still closed, releasing the handle, before the error is
        // returned; the partial file stays on disk.
        if (rc != ZIP_OK) {
            zipClose(zip, nullptr);
            return QStringLiteral("cannot write %1 into %2").arg(entry.first, path);
        }
    }
    if (zipClose(zip, nullptr) != ZIP_OK)
        return QStringLiteral("cannot close %1").arg(path);
    return {};
}

// A backslash or either parenthesis would end or change a PDF literal string, so each one gets a
// backslash in front.
static QByteArray pdfEscape(const QString &text)
{
    QByteArray out;
    for (char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}

QByteArray makePdf(const QString &title, const QStringList &lines)
{
    // Text starts 72 points from the left and 740 points from the bottom of the 612 x 792 page,
    // with the title at 16 points. Td moves are relative, so the body starts 28 points below the
    // title and each line sits 16 points below the one before.
    QByteArray content = "BT\n/F1 16 Tf\n72 740 Td\n(" + pdfEscape(title) + ") Tj\n/F1 11 Tf\n0 -28 Td\n";
    for (const QString &line : lines)
        content += "(" + pdfEscape(line) + ") Tj\n0 -16 Td\n";
    content += "ET\n";

    // Object numbers are list positions plus one. The references 1 0 R to 5 0 R depend on this
    // order: catalog, page tree, page, content stream, font.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
    };
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // Each object's byte offset is recorded before the object is appended, because the
    // cross-reference table needs these exact offsets.
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // Entry 0 is the required free head of the list, so the table and /Size count one more than
    // the objects. Each later entry is an offset padded to ten digits, e.g. 9 becomes 0000000009.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + QByteArray::number(xref) + "\n%%EOF\n";
    return pdf;
}

static QByteArray rtfEscape(const QString &text)
{
    QByteArray out;
    for (const QChar c : text) {
        const ushort u = c.unicode();
        if (u == '\\' || u == '{' || u == '}')
            out += '\\' + QByteArray(1, char(u));
        else if (u < 0x80)
            out += char(u);
        else
            out += "\\u" + QByteArray::number(qint16(u)) + "?";   // RTF's signed 16-bit form
    }
    return out;
}

QByteArray makeRtf(const QString &title, const QStringList &lines)
{
    // The header selects code page 1252 and a single Helvetica font. \fs counts half-points, so
    // the title is 16-point bold and the body 11-point.
    QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0{\\fonttbl{\\f0\\fswiss Helvetica;}}\n\\f0\\fs32\\b "
                   + rtfEscape(title) + "\\b0\\par\n\\fs22\n";
    for (const QString &line : lines)
        rtf += rtfEscape(line) + "\\par\n";
    rtf += "}\n";
    return rtf;
}

QString writeDocx(const QString &path, const QString &title, const QStringList &lines)
{
    // Each run escapes its text for XML, and xml:space keeps leading and trailing spaces.
    const auto run = [](const QString &text, bool bold) {
        return QStringLiteral("<w:r>%1<w:t xml:space=\"preserve\">%2</w:t></w:r>")
            .arg(bold ? QStringLiteral("<w:rPr><w:b/></w:rPr>") : QString(), text.toHtmlEscaped());
    };
    QString body = QStringLiteral("<w:p><w:pPr><w:pStyle w:val=\"Title\"/></w:pPr>%1</w:p>").arg(run(title, true));
    for (const QString &line : lines) {
        // "Label: value" lines carry their label in bold, as a second run.
        const int colon = line.indexOf(QLatin1Char(':'));
        // A colon counts as ending a label only at positions 1 to 23. "MRN: MRN10001" gives a bold
        // "MRN:" and a plain " MRN10001". A line with a colon first or further in stays one plain
        // run.
        body += colon > 0 && colon < 24
                    ? QStringLiteral("<w:p>%1%2</w:p>").arg(run(line.left(colon + 1), true), run(line.mid(colon + 1), false))
                    : QStringLiteral("<w:p>%1</w:p>").arg(run(line, false));
    }
    const QByteArray document =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<w:document xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
        + body.toUtf8() + "<w:sectPr/></w:body></w:document>\n";
    const QByteArray contentTypes =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
        "<Default Extension=\"rels\" ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
        "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
        "<Override PartName=\"/word/document.xml\" "
        "ContentType=\"application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml\"/></Types>\n";
    const QByteArray rels =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
        "<Relationship Id=\"rId1\" "
        "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
        "Target=\"word/document.xml\"/></Relationships>\n";
    // The parts go into the package in this order, content types first.
    return writeZip(path, {{"[Content_Types].xml", contentTypes}, {"_rels/.rels", rels}, {"word/document.xml", document}});
}
