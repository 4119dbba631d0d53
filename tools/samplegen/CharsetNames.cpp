/*
 * Writes a tiny DICOM file whose name and description hold text encoded in a chosen DICOM
 * character set, for testing the decoding of names. writeCharsetName looks the term up in a table
 * of iconv encodings. Most terms go through encode, a single iconv run; the Korean term goes
 * through encodeKorean, which splits the text at the name delimiters and adds the G1 designation
 * escape before each non-ASCII component. The bytes go into the dataset as they are, with the term
 * as Specific Character Set.
 */
#include "CharsetNames.h"
#include "SampleWriter.h"

#include <QFile>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>

#include <cerrno>
#include <cstdio>
#include <iconv.h>

namespace {

bool encode(const char *encoding, const QString &text, QByteArray *out)
{
    iconv_t cd = iconv_open(encoding, "UTF-8");
    if (cd == iconv_t(-1))
        return false;
    QByteArray in = text.toUtf8();
    // Four bytes per input byte plus 16 is the room for the output. If an encoding needed more,
    // iconv would fail and encode returns false.
    QByteArray buffer(in.size() * 4 + 16, '\0');
    char *src = in.data();
    size_t srcLeft = size_t(in.size());
    char *dst = buffer.data();
    size_t dstLeft = size_t(buffer.size());
    // The second call, with no input, writes any closing shift sequence; ISO-2022-JP needs this to
    // return to ASCII at the end of the text.
    const bool ok = iconv(cd, &src, &srcLeft, &dst, &dstLeft) != size_t(-1) && iconv(cd, nullptr, nullptr, &dst, &dstLeft) != size_t(-1);
    iconv_close(cd);
    // Only the bytes iconv actually produced are kept; dstLeft is the unused tail.
    buffer.truncate(buffer.size() - qsizetype(dstLeft));
    *out = buffer;
    return ok;
}

// Korean in DICOM: each value component that holds KS X 1001 designates it to G1 (ESC $ ) C)
// and then uses its EUC-KR bytes; the delimiters reset the designation.
bool encodeKorean(const QString &text, QByteArray *out)
{
    out->clear();
    QString component;
    // An all-ASCII component such as "Hong" gets no escape; a component holding any Korean
    // character is prefixed with ESC $ ) C. The component is cleared after each flush.
    auto flush = [&]() {
        bool ascii = true;
        for (QChar c : component)
            ascii = ascii && c.unicode() < 0x80;
        QByteArray bytes;
        if (!encode("EUC-KR", component, &bytes))
            return false;
        if (!ascii)
            out->append("\x1b$)C");
        out->append(bytes);
        component.clear();
        return true;
    };
    for (QChar c : text) {
        // '^' (name component) and '=' (name group) are copied as single bytes between components,
        // and they close the component before them.
        if (c == QLatin1Char('^') || c == QLatin1Char('=')) {
            if (!flush())
                return false;
            out->append(char(c.unicode()));
        } else {
            component += c;
        }
    }
    return flush();
}

}

int writeCharsetName(const QString &path, const QString &term, const QString &text)
{
    struct Set {
        const char *term;
        const char *iconv;
    } sets[] = {
        {"ISO_IR 100", "ISO-8859-1"}, {"ISO_IR 101", "ISO-8859-2"}, {"ISO_IR 144", "ISO-8859-5"},
        {"ISO_IR 126", "ISO-8859-7"}, {"ISO_IR 127", "ISO-8859-6"}, {"ISO_IR 138", "ISO-8859-8"},
        {"ISO_IR 192", "UTF-8"},      {"\\ISO 2022 IR 87", "ISO-2022-JP"}, {"\\ISO 2022 IR 149", nullptr},
    };
    QByteArray bytes;
    bool known = false, ok = false;
    for (const Set &set : sets) {
        if (term != QLatin1String(set.term))
            continue;
        known = true;
        ok = set.iconv ? encode(set.iconv, text, &bytes) : encodeKorean(text, &bytes);
    }
    // An unknown term and text that the chosen encoding cannot represent both end here with the
    // same message.
    if (!known || !ok)
        return fail(QStringLiteral("cannot write the text in %1").arg(term));
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    ds->putAndInsertString(DCM_SpecificCharacterSet, term.toLatin1().constData());
    ds->putAndInsertString(DCM_SOPClassUID, UID_SecondaryCaptureImageStorage);
    // The SOP instance UID is a constant, so every file this writes carries the same one.
    ds->putAndInsertString(DCM_SOPInstanceUID, "2.25.424201");
    ds->putAndInsertString(DCM_PatientName, bytes.constData());
    ds->putAndInsertString(DCM_StudyDescription, bytes.constData());
    if (file.saveFile(QFile::encodeName(path).constData(), EXS_LittleEndianExplicit).bad())
        return fail("cannot write " + path);
    return 0;
}
