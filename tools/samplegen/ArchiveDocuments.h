#pragma once
#include "SampleWriter.h"

#include <QList>
#include <QPair>

// DICOM objects an archive keeps beside the images: a study's report as a Basic Text
// Structured Report and a clinical document as an Encapsulated PDF. UIDs and dates come
// from the arguments, so repeated runs write identical files. Each returns an error text,
// or the empty text on success.

// The report in `study`: a "Diagnostic imaging report" container with one text item per
// section (concept name, text).
QString writeReportSr(const QString &path, const Patient &patient, const StudyInfo &study,
                      const QList<QPair<QString, QString>> &sections);

// A PDF with its title, in a series of its own in `study`.
QString writePdfDocument(const QString &path, const Patient &patient, const StudyInfo &study, const QString &title,
                         const QByteArray &pdf);
