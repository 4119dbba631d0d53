/*
 * Reads DICOM objects held in memory and extracts either a structured report's text or an
 * encapsulated document with its MIME type. Both public functions first run the bytes through the
 * local parse helper, which wraps the DCMTK read in the guarded call so that a damaged object
 * becomes an error message instead of a failure. reportText then walks the SR content tree in
 * document order, and encapsulatedDocument reads the document element and removes its padding.
 */
#include "ArchiveObjects.h"

#include "dicom/DcmtkCall.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmsr/dsrdoc.h>

#include <memory>

namespace lumora::recordserver::archive {

namespace {

// Returns null with `error` set in two cases: the guarded read reports failure, or DCMTK returns a
// bad status. The caller owns the returned file.
std::unique_ptr<DcmFileFormat> parse(const QByteArray &bytes, QString *error)
{
    auto file = std::make_unique<DcmFileFormat>();
    DcmInputBufferStream stream;
    stream.setBuffer(bytes.constData(), offile_off_t(bytes.size()));
    // Marks the end of the stream, which tells the reader that the whole object is already in the
    // buffer and that no more bytes will arrive.
    stream.setEos();
    OFCondition status = EC_IllegalCall;
    if (!lumora::dicom::guarded("parsing an archive object", [&] {
            file->transferInit();
            status = file->read(stream);
            file->transferEnd();
        })) {
        *error = QStringLiteral("not a DICOM object: damaged");
        return nullptr;
    }
    if (status.bad()) {
        *error = QStringLiteral("not a DICOM object: %1").arg(QString::fromLatin1(status.text()));
        return nullptr;
    }
    return file;
}

// Every DCMTK string goes through here, so padding spaces never reach the output or the emptiness
// checks.
QString qs(const OFString &s) { return QString::fromUtf8(s.c_str()).trimmed(); }

}

bool reportText(const QByteArray &dicom, QString *text, QString *error)
{
    const auto file = parse(dicom, error);
    if (!file)
        return false;
    DSRDocument document;
    OFCondition status = EC_IllegalCall;
    lumora::dicom::guarded("reading a structured report", [&] { status = document.read(*file->getDataset()); });
    if (status.bad()) {
        *error = QStringLiteral("not a structured report: %1").arg(QString::fromLatin1(status.text()));
        return false;
    }
    DSRDocumentTree &tree = document.getTree();
    QString out;
    // gotoRoot and iterate return a positive node id while a node exists, so an empty tree skips
    // the loop.
    if (tree.gotoRoot() > 0) {
        do {
            const DSRContentItem &item = tree.getCurrentContentItem();
            const QString name = qs(item.getConceptName().getCodeMeaning());
            if (tree.getLevel() <= 1) {
                out += name.toUpper() + QStringLiteral("\n\n"); // the document title
                // Inside a do-while, continue jumps to the while condition, so iterate still
                // advances past the title.
                continue;
            }
            switch (item.getValueType()) {
            case DSRTypes::VT_Container:
                out += name.toUpper() + QStringLiteral("\n\n");
                break;
            case DSRTypes::VT_Code:
                out += name + QStringLiteral(": ") + qs(item.getCodeValue().getCodeMeaning()) + QStringLiteral("\n\n");
                break;
            default: {
                const QString value = qs(item.getStringValue());
                // An item without a concept name contributes only its value, with no heading.
                out += name.isEmpty() ? value : name.toUpper() + QStringLiteral(":\n") + value;
                out += QStringLiteral("\n\n");
            }
            }
        } while (tree.iterate() > 0);
    }
    // A tree holding only blank names and values counts as no report.
    if (out.trimmed().isEmpty()) {
        *error = QStringLiteral("the structured report has no content");
        return false;
    }
    *text = out.trimmed() + QLatin1Char('\n');
    return true;
}

bool encapsulatedDocument(const QByteArray &dicom, QByteArray *document, QString *mimeType, QString *error)
{
    const auto file = parse(dicom, error);
    if (!file)
        return false;
    DcmDataset *dataset = file->getDataset();
    const Uint8 *bytes = nullptr;
    unsigned long length = 0;
    if (dataset->findAndGetUint8Array(DCM_EncapsulatedDocument, bytes, &length).bad() || !bytes) {
        *error = QStringLiteral("the object carries no encapsulated document");
        return false;
    }
    OFString mime;
    dataset->findAndGetOFString(DCM_MIMETypeOfEncapsulatedDocument, mime);
    *mimeType = qs(mime).isEmpty() ? QStringLiteral("application/octet-stream") : qs(mime);
    *document = QByteArray(reinterpret_cast<const char *>(bytes), qsizetype(length));
    // The value is padded to an even length: the document's own length, when given, cuts the pad.
    Uint32 documentLength = 0;
    // Worked example: a 1001-byte PDF is stored as 1002 bytes, and a length element of 1001 cuts
    // it back. A length larger than the stored value is ignored. A PDF without the length element
    // loses one trailing NUL instead.
    if (dataset->findAndGetUint32(DCM_EncapsulatedDocumentLength, documentLength).good() && documentLength <= length)
        document->truncate(qsizetype(documentLength));
    else if (*mimeType == QLatin1String("application/pdf") && document->endsWith('\0'))
        document->chop(1);
    return true;
}

}
