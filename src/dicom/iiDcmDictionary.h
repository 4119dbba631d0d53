#pragma once
#include <QMap>
#include <QString>
#include <QVariantMap>
#include <optional>

namespace lumora {

// The header of one DICOM file as two maps from data-dictionary attribute name
// ("SliceLocation", "PatientName", ...) to value text: the data set and the file meta
// information (group 0002). The file is read once, on first demand, with a 4096-byte
// maximum read length, so pixel data and other large values never enter memory here.
// Not thread-safe: one object is used by one thread at a time.
class iiDcmDictionary {
public:
    using Map = QMap<QString, QString>;

    // Binds the object to `dicomFile`; nothing is read yet.
    explicit iiDcmDictionary(const QString &dicomFile);
    // Not meant to be used: logs an error and binds to "unknown.dcm".
    iiDcmDictionary();

    // Reads the file unless a read was already attempted. True on failure (only the call
    // that performed a failed read reports it; later calls see two empty maps).
    bool readDicomDictionary();

    // none when the read performed by this call failed.
    std::optional<Map> metaDataSet();
    std::optional<Map> metaInformation();
    std::optional<QString> metaDataSetValueByKey(const QString &key);
    std::optional<QString> metaInformationValueByKey(const QString &key);
    QString _metaDataSetValueByKeyOrEmpty(const QString &key);

    // The composed series key: eleven data-set values joined with "#".
    QString seriesUid();

    // "Filename", a few image attributes, "{Meta}" and "{Dataset}" (whole maps as
    // QVariantMap). Built on the first call and kept; none on read failure.
    std::optional<QVariantMap> metaDictionaryAllForImageKitProperties();
    void createKeyValueInMetaIK(const QString &key);

    // The tag (group << 16 | element) of a data-dictionary attribute name, for listing a
    // header in tag order; a "Duplicate%04d" suffix of the maps' keys is ignored. None for a
    // name the data dictionary does not know.
    static std::optional<quint32> tagOfName(const QString &name);

    // A date value (DA) as "YYYYMMDD": the old ACR-NEMA form "YYYY.MM.DD" is read like the
    // current one; anything else is returned trimmed, unchanged.
    static QString dateValue(const QString &da);

    QString dicomFilename() const { return _dcmFilename; }
    bool fileRead() const { return _fileRead; }

private:
    QString _dcmFilename;
    bool _fileRead = false;
    Map _metaDataSet;
    Map _metaInformation;
    std::optional<QVariantMap> _metaForImageKitProperties;
};

}
