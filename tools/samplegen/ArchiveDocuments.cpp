/*
 * Writes the two non-image DICOM objects of a sample study with DCMTK: a Basic Text SR report
 * whose sections become text items under one root container, and an Encapsulated PDF. Both pass
 * through putCommon, which fills in the patient, study, series and instance headers from the
 * arguments. Series and SOP UIDs come from uidFor applied to the study UID plus a fixed suffix, so
 * the same study always gets the same UIDs. save writes Explicit VR Little Endian and turns a
 * DCMTK failure into an error text, or returns the empty text.
 */
#include "ArchiveDocuments.h"

#include <dcmtk/dcmdata/dcdeftag.h>
#include <dcmtk/dcmdata/dcfilefo.h>
#include <dcmtk/dcmdata/dcuid.h>
#include <dcmtk/dcmsr/dsrdoc.h>

namespace {

// toLatin1 turns characters outside Latin-1 into '?', which matches the ISO_IR 100 character set
// that putCommon declares.
OFString of(const QString &text) { return OFString(text.toLatin1().constData()); }

void put(DcmDataset *ds, const DcmTagKey &key, const QString &value)
{
    ds->putAndInsertString(key, value.toLatin1().constData());
}

// Every instance written through here is the single instance of its series, so InstanceNumber is
// always "1". Content and creation date and time copy the study's own.
void putCommon(DcmDataset *ds, const Patient &patient, const StudyInfo &study, const QString &seriesUid,
               const QString &sopUid, const QString &modality, int seriesNumber)
{
    put(ds, DCM_SpecificCharacterSet, "ISO_IR 100");
    put(ds, DCM_PatientName, patient.name);
    put(ds, DCM_PatientID, patient.id);
    put(ds, DCM_PatientBirthDate, patient.birthDate);
    put(ds, DCM_PatientSex, patient.sex);
    put(ds, DCM_StudyInstanceUID, study.uid);
    put(ds, DCM_StudyDate, study.date);
    put(ds, DCM_StudyTime, study.time);
    put(ds, DCM_StudyID, study.studyId);
    put(ds, DCM_AccessionNumber, study.accession);
    put(ds, DCM_StudyDescription, study.description);
    put(ds, DCM_ReferringPhysicianName, study.referring);
    put(ds, DCM_InstitutionName, study.institution);
    put(ds, DCM_Manufacturer, "Lumora");
    put(ds, DCM_Modality, modality);
    put(ds, DCM_SeriesInstanceUID, seriesUid);
    put(ds, DCM_SeriesNumber, QString::number(seriesNumber));
    put(ds, DCM_SOPInstanceUID, sopUid);
    put(ds, DCM_InstanceNumber, "1");
    put(ds, DCM_ContentDate, study.date);
    put(ds, DCM_ContentTime, study.time);
    put(ds, DCM_InstanceCreationDate, study.date);
    put(ds, DCM_InstanceCreationTime, study.time);
}

QString save(DcmFileFormat &file, const QString &path)
{
    const OFCondition status = file.saveFile(path.toLocal8Bit().constData(), EXS_LittleEndianExplicit);
    // The empty string means success, and callers return it unchanged as their own result.
    return status.good() ? QString() : QStringLiteral("cannot write %1: %2").arg(path, QString::fromLatin1(status.text()));
}

}

QString writeReportSr(const QString &path, const Patient &patient, const StudyInfo &study,
                      const QList<QPair<QString, QString>> &sections)
{
    DSRDocument report(DSRTypes::DT_BasicTextSR);
    DSRDocumentTree &tree = report.getTree();
    // The root must exist before any section, because the first section is attached below the
    // current item, which is this root.
    tree.addContentItem(DSRTypes::RT_isRoot, DSRTypes::VT_Container);
    tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue("18748-4", "LN", "Diagnostic imaging report"));
    bool first = true;
    for (const auto &section : sections) {
        // The first section goes below the root as its child; each later one goes after the
        // current item, so all sections end up siblings in the order given.
        tree.addContentItem(DSRTypes::RT_contains, DSRTypes::VT_Text, first ? DSRTypes::AM_belowCurrent : DSRTypes::AM_afterCurrent);
        first = false;
        // Only a section titled exactly "Impression" gets the first code; every other title,
        // including "impression" in lower case, shares the second.
        const char *code = section.first == QLatin1String("Impression") ? "121073" : "121070";
        tree.getCurrentContentItem().setConceptName(DSRCodedEntryValue(code, "DCM", of(section.first)));
        tree.getCurrentContentItem().setStringValue(of(section.second));
    }
    // completeDocument runs before write so the document's own fields are filled in before its
    // dataset is made.
    report.completeDocument();
    DcmFileFormat file;
    if (report.write(*file.getDataset()).bad())
        return QStringLiteral("cannot make the report of %1").arg(path);
    // putCommon runs after report.write, so its patient and study values replace whatever the SR
    // document put into the dataset. The series number 99 keeps the report apart from image
    // series.
    putCommon(file.getDataset(), patient, study, uidFor(study.uid + "/report/series"), uidFor(study.uid + "/report"), "SR", 99);
    put(file.getDataset(), DCM_SeriesDescription, "REPORT");
    return save(file, path);
}

QString writePdfDocument(const QString &path, const Patient &patient, const StudyInfo &study, const QString &title,
                         const QByteArray &pdf)
{
    DcmFileFormat file;
    DcmDataset *ds = file.getDataset();
    put(ds, DCM_SOPClassUID, UID_EncapsulatedPDFStorage);
    putCommon(ds, patient, study, uidFor(study.uid + "/document/series"), uidFor(study.uid + "/document"), "DOC", 1);
    put(ds, DCM_SeriesDescription, title);
    // Date and time are joined into one DT value, e.g. "20240102" and "101500" give
    // "20240102101500".
    put(ds, DCM_AcquisitionDateTime, study.date + study.time);
    put(ds, DCM_BurnedInAnnotation, "YES");
    put(ds, DCM_DocumentTitle, title);
    put(ds, DCM_MIMETypeOfEncapsulatedDocument, "application/pdf");
    // The concept name sequence is present but empty.
    ds->insertEmptyElement(DCM_ConceptNameCodeSequence);
    // The stated length is the PDF's byte count, and the whole PDF is stored unchanged as the
    // encapsulated document.
    ds->putAndInsertUint32(DCM_EncapsulatedDocumentLength, Uint32(pdf.size()));
    ds->putAndInsertUint8Array(DCM_EncapsulatedDocument, reinterpret_cast<const Uint8 *>(pdf.constData()),
                               static_cast<unsigned long>(pdf.size()));
    return save(file, path);
}
