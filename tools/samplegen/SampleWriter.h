#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

// Deterministic UID under the UUID-derived root 2.25 (an MD5 of `name` read as a 128-bit
// number), so repeated runs write identical files.
QString uidFor(const QString &name);

// Prints "lumora-samplegen: MESSAGE" to stderr; returns 1, the program's failure status.
int fail(const QString &message);
// Writes `bytes` as the whole file at `path`.
bool writeFile(const QString &path, const QByteArray &bytes);

struct Patient {
    QString id, name, birthDate, sex;   // birthDate YYYYMMDD
};

struct StudyInfo {
    QString uid, date, time, accession, description, institution, referring, studyId;
};

struct SeriesInfo {
    QString uid, modality, description, bodyPart, date, time;
    int number = 1;
    QString echoTime;        // MR only
    QString repetitionTime;  // MR only
    QString frameOfReference;
};

// One image; grey samples in `grey` (16-bit, signed when pixelSigned) or RGB bytes in `rgb`,
// frame after frame.
struct ImageInfo {
    QString sopClass, sopInstance;
    int instanceNumber = 1;
    int rows = 0, columns = 0;
    double pixelSpacing = 1.0;
    double sliceThickness = 0;            // 0: not written
    double spacingBetweenSlices = 0;      // 0: not written
    bool hasPosition = false;
    double position[3] = {0, 0, 0};
    double orientation[6] = {1, 0, 0, 0, 1, 0};
    bool hasSliceLocation = false;
    double sliceLocation = 0;
    QString photometric = "MONOCHROME2";
    int bitsStored = 16;
    bool pixelSigned = false;
    bool hasRescale = false;
    double rescaleSlope = 1, rescaleIntercept = 0;
    QString rescaleType;
    double windowCenter = 0, windowWidth = 0;   // width 0: not written
    QString imageType = "ORIGINAL\\PRIMARY\\AXIAL";
    int frames = 1;              // more than 1: a cine, its frames one after the other below
    double frameTime = 0;        // milliseconds per frame of a cine
    std::vector<uint16_t> grey;
    std::vector<uint8_t> rgb;
};

// Writes one DICOM Part 10 file (explicit VR little endian). Returns an error text, or
// the empty text on success.
QString writeDicom(const QString &path, const Patient &patient, const StudyInfo &study,
                   const SeriesInfo &series, const ImageInfo &image);

// Packs `entries` (name, bytes) into a zip file in the given order with fixed dates.
QString writeZip(const QString &path, const QList<QPair<QString, QByteArray>> &entries);

// A valid one-page PDF showing `lines` of text in Helvetica.
QByteArray makePdf(const QString &title, const QStringList &lines);

// An RTF document with a bold title and one paragraph per line.
QByteArray makeRtf(const QString &title, const QStringList &lines);

// A minimal DOCX (content types, package relationships, word/document.xml) with a title
// paragraph and one paragraph per line. Returns an error text, or the empty text on success.
QString writeDocx(const QString &path, const QString &title, const QStringList &lines);
