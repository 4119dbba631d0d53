#pragma once
#include <QByteArray>
#include <QString>

namespace lumora::recordserver {

// What the gateway reads out of DICOM objects it fetched from an archive.
namespace archive {

// A Structured Report as plain text: the document title, then each item's concept name and
// value, containers as headings. False with `error` set when the bytes are no readable SR.
bool reportText(const QByteArray &dicom, QString *text, QString *error);

// The document an Encapsulated Document instance carries (a PDF, a CDA) and its MIME type.
// The pad byte DICOM adds to an odd-length document is dropped.
bool encapsulatedDocument(const QByteArray &dicom, QByteArray *document, QString *mimeType, QString *error);

}

}
