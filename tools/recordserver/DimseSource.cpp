/*
 * Connects the record server to a DIMSE archive. A DimseLink checks the peer and the calling AE
 * title once and then opens sessions. Each DimseSession negotiates its own association on the
 * first request: C-FIND and C-GET study root models, plus storage contexts in the SCP role for the
 * objects a C-GET brings. find turns C-FIND answers into tag-keyed ArchiveRows and cancels the
 * search once the limit is reached. fetch stores the C-GET object in a temporary folder and puts a
 * fresh file header in front of it. Failures become Answers with HTTP-style codes, and a network
 * failure aborts the association, so the next request negotiates a new one.
 */
#include "DimseSource.h"

#include "platform/Log.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcistrmb.h>
#include <dcmtk/dcmdata/dcostrmb.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcxfer.h>
#include <dcmtk/dcmnet/diutil.h>
#include <dcmtk/dcmnet/scu.h>

#include <QtEndian>

#include <csignal>
#include <cstdlib>
#include <vector>

namespace lumora::recordserver {

namespace {

// What the gateway takes in the SCP role of a C-GET. Every transfer syntax has a context of
// its own, so the archive finds the one its object is stored in and sends it unchanged
// (a context with several syntaxes would let it choose one and convert).
const char *const kImageClasses[] = {
    UID_CTImageStorage, UID_EnhancedCTImageStorage, UID_MRImageStorage, UID_EnhancedMRImageStorage,
    UID_ComputedRadiographyImageStorage, UID_DigitalXRayImageStorageForPresentation,
    UID_DigitalMammographyXRayImageStorageForPresentation, UID_UltrasoundImageStorage, UID_UltrasoundMultiframeImageStorage,
    UID_SecondaryCaptureImageStorage, UID_NuclearMedicineImageStorage, UID_PositronEmissionTomographyImageStorage,
    UID_XRayAngiographicImageStorage, UID_XRayRadiofluoroscopicImageStorage,
};
// connect pairs each of these with each image class, one context per pair: 14 classes times 7
// syntaxes gives 98 contexts. With the 14 document contexts and the 2 query models that makes 114,
// under the 128 one association may propose.
const char *const kImageSyntaxes[] = {
    UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax, UID_JPEGProcess1TransferSyntax,
    UID_JPEGProcess14SV1TransferSyntax, UID_JPEGLSLosslessTransferSyntax, UID_JPEG2000LosslessOnlyTransferSyntax,
    UID_JPEG2000TransferSyntax,
};
// Documents are offered only the two uncompressed little-endian syntaxes, 7 classes times 2
// syntaxes.
const char *const kDocumentClasses[] = {
    UID_BasicTextSRStorage, UID_EnhancedSRStorage, UID_ComprehensiveSRStorage, UID_EncapsulatedPDFStorage,
    UID_EncapsulatedCDAStorage, UID_KeyObjectSelectionDocumentStorage, UID_GrayscaleSoftcopyPresentationStateStorage,
};
const char *const kDocumentSyntaxes[] = {UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};

// The DIMSE Cancel status: the final C-FIND answer an archive sends after honouring a C-CANCEL.
constexpr Uint16 kStatusCancel = 0xFE00;

// Splits a packed 32-bit tag, e.g. 0x0020000D into group 0x0020 and element 0x000D.
DcmTagKey key(quint32 tag) { return DcmTagKey(Uint16(tag >> 16), Uint16(tag & 0xffff)); }

QString text(const OFCondition &condition) { return QString::fromLatin1(condition.text()); }

// The value as UTF-8 text: a person name by its alphabetic group.
QString value(DcmElement *element, bool utf8)
{
    // A value that cannot be read as a string gives an empty string.
    OFString raw;
    if (element->getOFStringArray(raw).bad())
        return {};
    QString out = utf8 ? QString::fromUtf8(raw.c_str()) : QString::fromLatin1(raw.c_str());
    // Keeps only the first of several values, e.g. "A\B" gives "A".
    out = out.section(QLatin1Char('\\'), 0, 0);
    // A person name keeps its part before the first "=", e.g. "Doe^Jane=..." gives "Doe^Jane".
    if (element->getVR() == EVR_PN)
        out = out.section(QLatin1Char('='), 0, 0);
    return out.trimmed();
}

// Where the data set starts: after the preamble, "DICM" and the meta group, whose length
// its first element gives. -1 when the bytes do not start so.
qsizetype dataSetStart(const QByteArray &file)
{
    // Needs the 128-byte preamble, "DICM" at offset 128, and the first meta element at 132 being
    // group 0002, element 0000 with VR UL, whose 4-byte value sits at 140.
    if (file.size() < 144 || file.mid(128, 4) != "DICM" || file.mid(132, 6) != QByteArray("\x02\x00\x00\x00UL", 6))
        return -1;
    // The group length counts the meta bytes after that element, e.g. a length of 192 puts the
    // data set at 144 + 192 = 336.
    const qsizetype start = 144 + qsizetype(qFromLittleEndian<quint32>(file.constData() + 140));
    return start <= file.size() ? start : -1;
}

// DIMSE carries the data set, not the archive's file: the received data set, byte for byte,
// behind the file meta header DCMTK writes for a new file (the header of the received file
// is the network receiver's own).
bool withFileHeader(const QByteArray &received, QByteArray *file, QString *error)
{
    const qsizetype start = dataSetStart(received);
    if (start < 0) {
        *error = QStringLiteral("the received object has no file meta header");
        return false;
    }
    DcmMetaInfo meta;
    DcmInputBufferStream in;
    // The stream gets only the bytes up to the data set's start, so reading the meta group cannot
    // run into the data set.
    in.setBuffer(received.constData(), offile_off_t(start));
    // Marks the buffer as the whole input, so read finishes instead of waiting for more bytes.
    in.setEos();
    meta.transferInit();
    OFCondition status = meta.read(in);
    meta.transferEnd();
    OFString sopClass, sopInstance, syntax;
    meta.findAndGetOFString(DCM_MediaStorageSOPClassUID, sopClass);
    meta.findAndGetOFString(DCM_MediaStorageSOPInstanceUID, sopInstance);
    meta.findAndGetOFString(DCM_TransferSyntaxUID, syntax);
    // The received header's transfer syntax is the one the data set bytes are in, so the new
    // header must declare the same one.
    const E_TransferSyntax xfer = DcmXfer(syntax.c_str()).getXfer();
    if (status.bad() || sopClass.empty() || sopInstance.empty() || xfer == EXS_Unknown) {
        *error = QStringLiteral("the received file meta header cannot be read");
        return false;
    }
    DcmFileFormat header;
    // DcmFileFormat builds its meta group from these two data set UIDs. The tiny data set written
    // behind it is cut off again by left(headerEnd).
    header.getDataset()->putAndInsertString(DCM_SOPClassUID, sopClass.c_str());
    header.getDataset()->putAndInsertString(DCM_SOPInstanceUID, sopInstance.c_str());
    std::vector<char> buffer(8192);
    DcmOutputBufferStream out(buffer.data(), offile_off_t(buffer.size()));
    header.transferInit();
    // EGL_recalcGL makes DCMTK compute the meta group length, which dataSetStart then reads back
    // to find where the written header ends.
    status = header.write(out, xfer, EET_ExplicitLength, nullptr, EGL_recalcGL);
    header.transferEnd();
    void *bytes = nullptr;
    offile_off_t length = 0;
    out.flushBuffer(bytes, length);
    const QByteArray written(static_cast<const char *>(bytes), qsizetype(length));
    const qsizetype headerEnd = dataSetStart(written);
    if (status.bad() || headerEnd < 0) {
        *error = QStringLiteral("no file meta header could be written (%1)").arg(text(status));
        return false;
    }
    *file = written.left(headerEnd) + received.mid(start);
    return true;
}

// One Scu lives as long as its association, so find resets the counters below before every query.
class Scu : public DcmSCU {
public:
    int findLimit = 0;          // answers wanted; the rest is cancelled
    int found = 0;
    bool cancelled = false;
    mutable QString storedFile; // the object C-GET brought

    // Counts answers that carry a data set while more are pending. On reaching findLimit it sends
    // C-CANCEL once. Answers can still arrive until the final status, and find drops those past
    // the limit.
    OFCondition handleFINDResponse(const T_ASC_PresentationContextID presID, QRResponse *response, OFBool &waitForNextResponse) override
    {
        const OFCondition result = DcmSCU::handleFINDResponse(presID, response, waitForNextResponse);
        if (result.good() && waitForNextResponse && response->m_dataset && findLimit > 0 && ++found >= findLimit && !cancelled) {
            cancelled = true;
            sendCANCELRequest(presID);
        }
        return result;
    }

    // DcmSCU declares this const, hence the mutable field. If several objects are stored, the last
    // path wins.
    void notifyInstanceStored(const OFString &filename, const OFString &, const OFString &) const override
    {
        storedFile = QString::fromLocal8Bit(filename.c_str());
    }
};

// aet, host and port stay empty until load succeeds. Sessions read them together with options.
class DimseLink : public ArchiveLink {
public:
    explicit DimseLink(DimseOptions options) : options(std::move(options)) {}

    bool load(QString *error) override;
    QString summary() const override;
    std::unique_ptr<ArchiveSession> open(const Caller &caller) override;

    DimseOptions options;
    QString aet;
    QString host;
    int port = 0;
};

// One association, opened at the first request and released with the session.
class DimseSession : public ArchiveSession {
public:
    // The session keeps a reference, so the link must outlive every session it opens.
    explicit DimseSession(const DimseLink &link) : link(link) {}
    ~DimseSession() override;

    bool find(const ArchiveQuery &query, QList<ArchiveRow> *rows, Answer *failure) override;
    bool fetch(const QString &study, const QString &series, const QString &instance, QByteArray *object, Answer *failure) override;

private:
    bool connect(Answer *failure);
    // The context the archive accepted for a query or retrieve model; 0 with `failure` set.
    T_ASC_PresentationContextID accepted(const char *model, Answer *failure);
    Answer lost(const OFCondition &condition, const QString &what);

    const DimseLink &link;
    std::unique_ptr<Scu> scu;
};

bool DimseLink::load(QString *error)
{
    if (!DimseSource::parsePeer(options.peer, &aet, &host, &port, error))
        return false;
    // Printable ASCII from 0x20 to 0x7E except the backslash, 1 to 16 characters. The trimmed
    // check below also rejects a title made only of spaces.
    static const QRegularExpression title(QStringLiteral("^[\\x20-\\x5b\\x5d-\\x7e]{1,16}$"));
    if (!title.match(options.callingAet).hasMatch() || options.callingAet.trimmed().isEmpty()) {
        *error = QStringLiteral("--calling-aet expects an AE title of 1 to 16 characters, not \"%1\"").arg(options.callingAet);
        return false;
    }
    // DCMTK writes to sockets the archive may have closed: that is an error to report, not
    // a signal that ends the gateway.
    std::signal(SIGPIPE, SIG_IGN);
    // DCMTK writes a PDU's header and its data apart; with Nagle's algorithm each answer then
    // waits for a delayed acknowledgement (about 50 ms a request on loopback). DCMTK reads the
    // setting from the environment, before the request threads start.
    setenv("TCP_NODELAY", "1", 0);
    // setenv does not overwrite, so a TCP_NODELAY already set in the environment keeps its value.
    return true;
}

QString DimseLink::summary() const
{
    return QStringLiteral("the DIMSE archive %1 at %2:%3 (as %4; C-FIND and C-GET)").arg(aet, host).arg(port).arg(options.callingAet);
}

// The caller is not used: every session opens its own association with the same settings.
std::unique_ptr<ArchiveSession> DimseLink::open(const Caller &) { return std::make_unique<DimseSession>(*this); }

// A session whose association was aborted in lost, or never made, has nothing to release.
DimseSession::~DimseSession()
{
    if (scu && scu->isConnected())
        scu->releaseAssociation();
}

// A failure on the way to the archive: 504 when it stopped answering, else 502. The
// association is given up: what comes after on it could not be trusted.
Answer DimseSession::lost(const OFCondition &condition, const QString &what)
{
    LOG("recordserver: the DIMSE archive failed %1 (%2)", what, text(condition));
    if (scu && scu->isConnected())
        scu->abortAssociation();
    // With nonblocking DIMSE, an expired DIMSE timeout ends in DIMSE_NODATAAVAILABLE, which is the
    // case reported as 504.
    const bool timedOut = condition == DIMSE_NODATAAVAILABLE;
    return Answer::text(timedOut ? 504 : 502, QStringLiteral("The archive did not answer (%1) for %2").arg(text(condition), what));
}

bool DimseSession::connect(Answer *failure)
{
    // Reuses a live association. Otherwise a new Scu is built, so settings and counters from a
    // lost association do not carry over.
    if (scu && scu->isConnected())
        return true;
    scu = std::make_unique<Scu>();
    const DimseOptions &o = link.options;
    scu->setAETitle(o.callingAet.toStdString().c_str());
    scu->setPeerAETitle(link.aet.toStdString().c_str());
    scu->setPeerHostName(link.host.toStdString().c_str());
    scu->setPeerPort(Uint16(link.port));
    scu->setConnectionTimeout(o.connectTimeoutSeconds);
    scu->setACSETimeout(Uint32(o.timeoutSeconds));
    scu->setDIMSETimeout(Uint32(o.timeoutSeconds));
    // Nonblocking mode makes the DIMSE timeout apply while waiting for each answer.
    scu->setDIMSEBlockingMode(DIMSE_NONBLOCKING);
    // The two query models share one context offering both syntaxes, so the archive picks one,
    // unlike the storage contexts below.
    const OFList<OFString> queries{UID_LittleEndianExplicitTransferSyntax, UID_LittleEndianImplicitTransferSyntax};
    scu->addPresentationContext(UID_FINDStudyRootQueryRetrieveInformationModel, queries);
    scu->addPresentationContext(UID_GETStudyRootQueryRetrieveInformationModel, queries);
    const auto storage = [&](const auto &classes, const auto &syntaxes) {
        for (const char *sopClass : classes)
            for (const char *syntax : syntaxes)
                scu->addPresentationContext(sopClass, OFList<OFString>{syntax}, ASC_SC_ROLE_SCP);
    };
    storage(kImageClasses, kImageSyntaxes);
    storage(kDocumentClasses, kDocumentSyntaxes);
    OFCondition status = scu->initNetwork();
    if (status.good())
        status = scu->negotiateAssociation();
    if (status.bad()) {
        *failure = lost(status, QStringLiteral("the association"));
        // Dropping the Scu makes the next request negotiate from scratch.
        scu.reset();
        return false;
    }
    return true;
}

T_ASC_PresentationContextID DimseSession::accepted(const char *model, Answer *failure)
{
    if (!connect(failure))
        return 0;
    // An empty transfer syntax accepts the model's context whatever syntax was agreed.
    const T_ASC_PresentationContextID context = scu->findPresentationContextID(model, "");
    if (context == 0) {
        // dcmFindNameOfUID falls back to the UID itself when it knows no name for it.
        LOG("recordserver: the DIMSE archive did not accept %1", QString::fromLatin1(dcmFindNameOfUID(model, model)));
        *failure = Answer::text(502, QStringLiteral("The archive does not answer %1").arg(QString::fromLatin1(dcmFindNameOfUID(model, model))));
    }
    return context;
}

bool DimseSession::find(const ArchiveQuery &query, QList<ArchiveRow> *rows, Answer *failure)
{
    using Level = ArchiveQuery::Level;
    const T_ASC_PresentationContextID context = accepted(UID_FINDStudyRootQueryRetrieveInformationModel, failure);
    if (context == 0)
        return false;
    DcmDataset keys;
    // Any level other than Study or Series is asked as IMAGE.
    keys.putAndInsertString(DCM_QueryRetrieveLevel,
                            query.level == Level::Study ? "STUDY" : query.level == Level::Series ? "SERIES" : "IMAGE");
    // The query's own text is UTF-8; answers are converted from whatever set they declare.
    keys.putAndInsertString(DCM_SpecificCharacterSet, "ISO_IR 192");
    // Empty elements ask the archive to return those attributes.
    for (quint32 field : query.fields)
        keys.insertEmptyElement(key(field));
    // Values go in as UTF-8 to match ISO_IR 192. A backslash in a value splits it into several
    // values.
    for (const auto &match : query.match)
        keys.putAndInsertOFStringArray(key(match.first), match.second.toStdString().c_str());
    scu->findLimit = query.limit;
    scu->found = 0;
    scu->cancelled = false;
    OFList<QRResponse *> responses;
    // The answers are collected even when the exchange fails. The loop below deletes each one
    // before the status is checked.
    const OFCondition status = scu->sendFINDRequest(context, &keys, &responses);
    rows->clear();
    Uint16 final = 0;
    for (QRResponse *response : responses) {
        // The last answer's status is the final one. With no answers, final stays 0, which equals
        // STATUS_Success.
        final = response->m_status;
        if (response->m_dataset && (query.limit <= 0 || rows->size() < query.limit)) {
            DcmDataset *answer = response->m_dataset;
            // When the conversion fails, the values are read as Latin-1.
            const bool utf8 = answer->convertToUTF8().good();
            ArchiveRow row;
            for (unsigned long i = 0; i < answer->card(); ++i) {
                DcmElement *element = answer->getElement(i);
                // Specific Character Set (0008,0005) is left out because the row's values are
                // already Unicode text.
                if (element->getTag().getGroup() != 0x0008 || element->getTag().getElement() != 0x0005)
                    row.insert(quint32(element->getTag().getGroup()) << 16 | element->getTag().getElement(), value(element, utf8));
            }
            *rows << row;
        }
        delete response;
    }
    if (status.bad()) {
        *failure = lost(status, QStringLiteral("a query"));
        return false;
    }
    // A Cancel status is accepted only after this session sent the C-CANCEL itself.
    if (final != STATUS_Success && !(final == kStatusCancel && scu->cancelled)) {
        LOG("recordserver: the DIMSE archive refused a query (status 0x%1)", QString::number(final, 16));
        *failure = Answer::text(502, QStringLiteral("The archive refused the query (status 0x%1)").arg(final, 4, 16, QLatin1Char('0')));
        return false;
    }
    return true;
}

bool DimseSession::fetch(const QString &study, const QString &series, const QString &instance, QByteArray *object, Answer *failure)
{
    const T_ASC_PresentationContextID context = accepted(UID_GETStudyRootQueryRetrieveInformationModel, failure);
    if (context == 0)
        return false;
    // The object lands in a folder of its own that goes with this request, whatever happens.
    const DimseOptions &o = link.options;
    // QTemporaryDir deletes the folder and the stored file when fetch returns on any path.
    QTemporaryDir folder((o.workFolder.isEmpty() ? QDir::tempPath() : o.workFolder) + QStringLiteral("/lumora-cget-XXXXXX"));
    if (!folder.isValid()) {
        *failure = Answer::text(500, QStringLiteral("No room for the object"));
        return false;
    }
    // Bit-preserving storage writes the received data set bytes unchanged, which withFileHeader
    // relies on.
    scu->setStorageMode(DCMSCU_STORAGE_BIT_PRESERVING);
    scu->setStorageDir(folder.path().toLocal8Bit().constData());
    // Clearing the path keeps a file from an earlier fetch on this association from being taken
    // for this one.
    scu->storedFile.clear();
    DcmDataset keys;
    // IMAGE level with all three UIDs names exactly one instance.
    keys.putAndInsertString(DCM_QueryRetrieveLevel, "IMAGE");
    keys.putAndInsertString(DCM_StudyInstanceUID, study.toLatin1().constData());
    keys.putAndInsertString(DCM_SeriesInstanceUID, series.toLatin1().constData());
    keys.putAndInsertString(DCM_SOPInstanceUID, instance.toLatin1().constData());
    OFList<RetrieveResponse *> responses;
    const OFCondition status = scu->sendCGETRequest(context, &keys, &responses);
    // 0xFFFF stays when no answer came: it is neither success nor 0xB000, so that case ends in the
    // 502 branch.
    Uint16 final = 0xFFFF;
    int failed = 0;
    for (RetrieveResponse *response : responses) {
        final = response->m_status;
        failed = response->m_numberOfFailedSubops;
        delete response;
    }
    const QString what = QStringLiteral("object \"%1\"").arg(instance);
    if (status.bad()) {
        *failure = lost(status, what);
        return false;
    }
    QFile file(scu->storedFile);
    // True only when a sub-operation stored a file and it opens.
    const bool received = !scu->storedFile.isEmpty() && file.open(QIODevice::ReadOnly);
    if (final == STATUS_Success && received) {
        QString error;
        if (withFileHeader(file.readAll(), object, &error))
            return true;
        LOG("recordserver: object %1 of the DIMSE archive cannot be kept: %2", instance, error);
        *failure = Answer::text(502, QStringLiteral("The archive's object cannot be read"));
        return false;
    }
    // A stored file without success, failed sub-operations, or an error status gives 502. Success
    // or 0xB000 with no file and no failures gives the 404 below. For example, status 0xB000 with
    // 0 failed and no file is a 404.
    if (received || failed > 0 || (final != STATUS_Success && final != 0xB000)) {
        LOG("recordserver: the DIMSE archive did not send an object (status 0x%1, %2 failed)", QString::number(final, 16), failed);
        *failure = Answer::text(502, QStringLiteral("The archive did not send %1 (status 0x%2)").arg(what).arg(final, 4, 16, QLatin1Char('0')));
        return false;
    }
    *failure = Answer::text(404, QStringLiteral("No %1 in the archive").arg(what));
    return false;
}

}

bool DimseSource::parsePeer(const QString &text, QString *aet, QString *host, int *port, QString *error)
{
    static const QRegularExpression peer(QStringLiteral("^([^@\\\\]{1,16})@([^:@]+):(\\d{1,5})$"));
    const QRegularExpressionMatch m = peer.match(text.trimmed());
    const int number = m.hasMatch() ? m.captured(3).toInt() : 0;
    if (!m.hasMatch() || m.captured(1).trimmed().isEmpty() || number < 1 || number > 65535) {
        *error = QStringLiteral("--dimse expects AET@HOST:PORT, not \"%1\"").arg(text);
        return false;
    }
    *aet = m.captured(1);
    *host = m.captured(2);
    *port = number;
    return true;
}

// make_unique copies the options into the link, so reading cachedSeries and studyLimit in the same
// call is valid whatever order the arguments are evaluated in.
DimseSource::DimseSource(DimseOptions options)
    : ArchiveSource(std::make_unique<DimseLink>(options), options.cachedSeries, options.studyLimit)
{
}

}
