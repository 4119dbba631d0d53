/*
 * Reads one DICOM file's header once, on first demand, and flattens it into two maps from name to
 * text: the dataset and the file meta information. Every accessor serves from these maps.
 * readDicomDictionary loads the file with long values left on disk and chooses how text is decoded
 * from Specific Character Set. It then walks every held element, nested items included, through
 * readDicomDictionaryFromFile and valueText. The accessors return nullopt when that read reports
 * failure; the image-kit property map, the series key and tag lookup by name all build on the
 * dataset map.
 */
#include "dicom/iiDcmDictionary.h"

#include "dicom/DcmtkCall.h"
#include "dicom/DicomCodecs.h"
#include "platform/Log.h"

#include <QFile>
#include <QRegularExpression>
#include <QStringDecoder>

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcdict.h>
#include <dcmtk/dcmdata/dcdicent.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcmetinf.h>
#include <dcmtk/dcmdata/dcstack.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmdata/dcvr.h>

#include <cctype>
#include <clocale>

namespace lumora {

namespace {

// Values longer than this stay on disk during a header read (pixel data above all).
constexpr Uint32 kMaxReadLength = 4096;

// How the text values of one walk are decoded.
struct TextCodec {
    // True when the values are already UTF-8, either declared as ISO_IR 192 or after DCMTK
    // converted them.
    bool utf8 = false;
    // Set where DCMTK's converter (iconv, as packaged) has no table: the Japanese ISO 2022
    // sets, which ICU's decoder behind Qt reads.
    std::optional<QStringDecoder> decoder;
};

QString textOf(const char *value, TextCodec &codec)
{
    if (!value)
        return QString();
    // A decoder takes precedence over utf8; with neither set, text is read as Latin-1, and a null
    // value gives the empty string.
    if (codec.decoder)
        return codec.decoder->decode(QByteArrayView(value));
    return codec.utf8 ? QString::fromUtf8(value) : QString::fromLatin1(value);
}

QString valueText(DcmObject *object, TextCodec &codec)
{
    const DcmEVR evr = object->getTag().getEVR();
    const QString vr = QString::fromLatin1(object->getTag().getVRName());
    auto *element = dynamic_cast<DcmElement *>(object);
    // Numeric elements show only their first value; string VRs keep their whole value, several
    // values separated by backslashes as stored.
    switch (evr) {
    case EVR_AE: case EVR_AS: case EVR_CS: case EVR_DA: case EVR_DS: case EVR_DT: case EVR_IS:
    case EVR_LO: case EVR_LT: case EVR_PN: case EVR_SH: case EVR_ST: case EVR_TM: case EVR_UT:
    case EVR_UN: {
        char *value = nullptr;
        if (!element || element->getString(value).bad())
            return QString();
        return textOf(value, codec);
    }
    case EVR_UI: {
        char *value = nullptr;
        if (!element || element->getString(value).bad() || !value)
            return QString();
        // A UID DCMTK knows is shown by its name, any other UID as itself.
        const char *name = dcmFindNameOfUID(value, nullptr);
        return QString::fromLatin1(name ? name : value);
    }
    // EVR_xs (US or SS not yet resolved) is read as unsigned.
    case EVR_US: case EVR_xs: {
        Uint16 v = 0;
        if (!element || element->getUint16(v, 0).bad())
            return QString();
        return QString::asprintf("%hu", v);
    }
    case EVR_SS: {
        Sint16 v = 0;
        if (!element || element->getSint16(v, 0).bad())
            return QString();
        return QString::asprintf("%hi", v);
    }
    case EVR_UL: {
        Uint32 v = 0;
        if (!element || element->getUint32(v, 0).bad())
            return QString();
        return QString::asprintf("%u", v);
    }
    case EVR_SL: {
        Sint32 v = 0;
        if (!element || element->getSint32(v, 0).bad())
            return QString();
        return QString::asprintf("%i", v);
    }
    case EVR_FL: {
        Float32 v = 0;
        if (!element || element->getFloat32(v, 0).bad())
            return QString();
        return QString::asprintf("%f", double(v));
    }
    case EVR_FD: {
        Float64 v = 0;
        if (!element || element->getFloat64(v, 0).bad())
            return QString();
        return QString::asprintf("%f", v);
    }
    case EVR_OB: {
        Uint8 *bytes = nullptr;
        if (!element || element->getUint8Array(bytes).bad() || !bytes)
            return QString();
        const Uint32 length = element->getLength();
        QString out;
        out.reserve(int(length));
        // Each non-printable byte becomes "(%XX)" in upper-case hex, so a line feed shows as
        // (%0A).
        for (Uint32 i = 0; i < length; ++i) {
            // Printable in the C locale: the ASCII graphic characters and the space.
            if (bytes[i] >= 0x20 && bytes[i] < 0x7f)
                out += QChar(bytes[i]);
            else
                out += QString::asprintf("(%%%02X)", unsigned(bytes[i]));
        }
        return out;
    }
    default:
        // Every VR not handled above gives this text with its VR name, including the item and
        // dataset objects that listed() admits.
        return QStringLiteral("Error: Unknown Tag(%1)").arg(vr);
    }
}

// Held in memory, or empty. Sequences count as held only when empty; items always.
bool listed(DcmObject *object)
{
    const DcmEVR evr = object->ident();
    // A non-empty sequence is not listed itself, but the walk still descends into it, so its items
    // and their elements are.
    if (evr == EVR_SQ || evr == EVR_pixelSQ)
        return object->getLength() == 0;
    if (evr == EVR_item || evr == EVR_dataset || evr == EVR_metainfo || evr == EVR_dirRecord)
        return true;
    auto *element = dynamic_cast<DcmElement *>(object);
    // An element whose value stayed on disk (longer than kMaxReadLength) is skipped.
    return element && element->valueLoaded();
}

void readDicomDictionaryFromFile(iiDcmDictionary::Map &map, DcmItem *item, TextCodec &codec)
{
    int counter = 0;
    DcmStack stack;
    // OFTrue makes nextObject descend into sequences and items, so nested elements are listed flat
    // beside top-level ones.
    while (item->nextObject(stack, OFTrue).good()) {
        DcmObject *object = stack.top();
        if (!object || !listed(object))
            continue;
        DcmTag tag(object->getTag());   // getTagName() caches the name, so not const
        QString key = QString::fromLatin1(tag.getTagName());
        // A repeated name (a tag in several items, or tags with no dictionary name) gets a suffix
        // from the count of objects inserted so far, unique within a walk: the fourth inserted
        // object repeating "ReferencedSOPInstanceUID" becomes
        // "ReferencedSOPInstanceUIDDuplicate0003".
        if (map.contains(key))
            key += QString::asprintf("Duplicate%04d", counter);
        map.insert(key, valueText(object, codec));
        ++counter;
    }
}

}

iiDcmDictionary::iiDcmDictionary(const QString &dicomFile)
    : _dcmFilename(dicomFile)
{
}

iiDcmDictionary::iiDcmDictionary()
    : _dcmFilename(QStringLiteral("unknown.dcm"))
{
    // Only logs; a later header read tries the file "unknown.dcm".
    LOG(QStringLiteral("Error: iiDcmDictionary: Use initWithDicomFile instead of init to instantiate object"));
}

bool iiDcmDictionary::readDicomDictionary()
{
    // True means the read failed; once a read has been tried, later calls return false at once
    // without reading again.
    if (_fileRead)
        return false;
    _fileRead = true;
    _metaDataSet.clear();
    _metaInformation.clear();
    dicom::registerCodecs();   // also routes DCMTK's own warnings into our log

    bool failed = false;
    // A load error sets failed; a walk that guarded reports as incomplete returns false here
    // instead.
    const bool completed = dicom::guarded("reading a header", [&] {
        DcmFileFormat file;
        const OFCondition status = file.loadFile(QFile::encodeName(_dcmFilename).constData(), EXS_Unknown,
                                                 EGL_noChange, kMaxReadLength, ERM_autoDetect);
        if (status.bad()) {
            LOG(QStringLiteral("Error: iiDcmDictionary: Unable to read DICOM file: %1 (%2)"), _dcmFilename,
                QString::fromLatin1(status.text()));
            failed = true;
            return;
        }
        // Text in any Specific Character Set (Latin-2, Greek, Korean ...) becomes UTF-8
        // through DCMTK's converter; the Japanese ISO 2022 sets, which it cannot convert, are
        // decoded by ICU; anything else is read as before, Latin-1.
        OFString charset;
        file.getDataset()->findAndGetOFStringArray(DCM_SpecificCharacterSet, charset);
        TextCodec codec;
        // findAndGetOFStringArray gives every value joined, so ISO_IR 192 is found even when it
        // follows another character set.
        codec.utf8 = charset.find("ISO_IR 192") != OFString_npos;
        // An empty character set is the default repertoire, read as Latin-1 without conversion.
        if (!charset.empty() && !codec.utf8) {
            const OFCondition converted = file.convertToUTF8();
            if (converted.good()) {
                codec.utf8 = true;
            } else if (charset.find("ISO 2022 IR 87") != OFString_npos || charset.find("ISO 2022 IR 159") != OFString_npos) {
                // Tried only when DCMTK's conversion failed for ISO 2022 IR 87 or IR 159; a
                // decoder that is not valid is dropped, leaving Latin-1.
                codec.decoder.emplace("ISO-2022-JP-2");
                if (!codec.decoder->isValid())
                    codec.decoder.reset();
            }
            // The values are still listed, read as Latin-1.
            if (!codec.utf8 && !codec.decoder)
                LOG(QStringLiteral("Error: iiDcmDictionary: character set of %1 not converted (%2)"), _dcmFilename,
                    QString::fromLatin1(converted.text()));
        }
        readDicomDictionaryFromFile(_metaDataSet, file.getDataset(), codec);
        // The conversion rewrote the attribute; the listing shows the file's own value.
        if (!charset.empty() && _metaDataSet.contains(QStringLiteral("SpecificCharacterSet")))
            _metaDataSet.insert(QStringLiteral("SpecificCharacterSet"), QString::fromLatin1(charset.c_str()));
        TextCodec ascii;
        readDicomDictionaryFromFile(_metaInformation, file.getMetaInfo(), ascii);
    });
    if (!completed) {
        // Half a walk is no header: the file reads as unreadable.
        LOG(QStringLiteral("Error: iiDcmDictionary: Unable to read DICOM file: %1 (damaged)"), _dcmFilename);
        _metaDataSet.clear();
        _metaInformation.clear();
        return true;
    }
    if (failed)
        return true;
    return false;
}

std::optional<iiDcmDictionary::Map> iiDcmDictionary::metaDataSet()
{
    // Each accessor triggers the read on first use and gives nullopt only when that read reports
    // failure; the value lookups also give nullopt for an absent key.
    if (readDicomDictionary())
        return std::nullopt;
    return _metaDataSet;
}

std::optional<iiDcmDictionary::Map> iiDcmDictionary::metaInformation()
{
    if (readDicomDictionary())
        return std::nullopt;
    return _metaInformation;
}

std::optional<QString> iiDcmDictionary::metaDataSetValueByKey(const QString &key)
{
    if (readDicomDictionary())
        return std::nullopt;
    const auto it = _metaDataSet.constFind(key);
    if (it == _metaDataSet.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<QString> iiDcmDictionary::metaInformationValueByKey(const QString &key)
{
    if (readDicomDictionary())
        return std::nullopt;
    const auto it = _metaInformation.constFind(key);
    if (it == _metaInformation.constEnd())
        return std::nullopt;
    return *it;
}

QString iiDcmDictionary::_metaDataSetValueByKeyOrEmpty(const QString &key)
{
    return metaDataSetValueByKey(key).value_or(QString());
}

QString iiDcmDictionary::seriesUid()
{
    // Joins these eleven values with '#', empty where absent, so two files share a key only when
    // all eleven agree; a different EchoTime alone gives a different key.
    static const char *const keys[] = {"PatientName", "PatientID", "AccessionNumber", "StudyDate",
                                       "Modality", "SeriesDate", "SeriesDescription", "SeriesInstanceUID",
                                       "SeriesNumber", "SeriesTime", "EchoTime"};
    QStringList parts;
    for (const char *key : keys)
        parts << _metaDataSetValueByKeyOrEmpty(QString::fromLatin1(key));
    return parts.join(QLatin1Char('#'));
}

std::optional<QVariantMap> iiDcmDictionary::metaDictionaryAllForImageKitProperties()
{
    if (readDicomDictionary())
        return std::nullopt;
    if (!_metaForImageKitProperties) {
        // Set before the loop, so createKeyValueInMetaIK finds the map present and does not call
        // back into this method.
        _metaForImageKitProperties = QVariantMap{{QStringLiteral("Filename"), _dcmFilename}};
        for (const char *key : {"Columns", "Rows", "BitsStored", "PatientName", "ContentDate", "Modality",
                                "PixelSpacing", "SliceThickness", "StudyDescription"})
            createKeyValueInMetaIK(QString::fromLatin1(key));
        // The map ends with Filename, those of the nine keys present in the dataset, and both
        // whole maps nested under "{Meta}" and "{Dataset}"; later calls return it as cached.
        QVariantMap meta, dataset;
        for (auto it = _metaInformation.cbegin(); it != _metaInformation.cend(); ++it)
            meta.insert(it.key(), it.value());
        for (auto it = _metaDataSet.cbegin(); it != _metaDataSet.cend(); ++it)
            dataset.insert(it.key(), it.value());
        _metaForImageKitProperties->insert(QStringLiteral("{Meta}"), meta);
        _metaForImageKitProperties->insert(QStringLiteral("{Dataset}"), dataset);
    }
    return _metaForImageKitProperties;
}

void iiDcmDictionary::createKeyValueInMetaIK(const QString &key)
{
    const std::optional<QString> value = metaDataSetValueByKey(key);
    if (!value)
        return;
    // Builds the cached map first if it is missing; if that read fails, nothing is stored.
    if (!_metaForImageKitProperties && !metaDictionaryAllForImageKitProperties())
        return;
    _metaForImageKitProperties->insert(key, *value);
}

std::optional<quint32> iiDcmDictionary::tagOfName(const QString &name)
{
    static const QRegularExpression duplicate(QStringLiteral("Duplicate\\d{4}$"));
    QString plain = name;
    // Strips the suffix given to repeated keys, so "RowsDuplicate0003" looks up "Rows" and gives
    // 0x00280010.
    plain.remove(duplicate);
    const QByteArray latin = plain.toLatin1();
    // The global dictionary is read-locked for the lookup; the result is held in tag so that
    // rdunlock runs on every path.
    const DcmDataDictionary &dict = dcmDataDict.rdlock();
    const DcmDictEntry *entry = dict.findEntry(latin.constData());
    std::optional<quint32> tag;
    if (entry)
        tag = (quint32(entry->getGroup()) << 16) | entry->getElement();
    dcmDataDict.rdunlock();
    return tag;
}

}

namespace lumora {

QString iiDcmDictionary::dateValue(const QString &da)
{
    static const QRegularExpression dotted(QStringLiteral("^(\\d{4})\\.(\\d{2})\\.(\\d{2})$"));
    const QString value = da.trimmed();
    const QRegularExpressionMatch m = dotted.match(value);
    // Four, two and two digits separated by dots lose their dots; any other value, including the
    // undotted form, comes back trimmed.
    return m.hasMatch() ? m.captured(1) + m.captured(2) + m.captured(3) : value;
}

}
