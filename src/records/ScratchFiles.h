#pragma once
#include <QByteArray>
#include <QString>

namespace lumora {

// The scratch files in the documents folder's "TEMP" through which reports and documents
// reach their viewer, overwritten at each showing.
class ScratchFiles {
public:
    static inline const QString kPdf = QStringLiteral("application/pdf");
    static inline const QString kRtf = QStringLiteral("application/rtf");
    static inline const QString kMsWord = QStringLiteral("application/msword");
    static inline const QString kDocx =
        QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document");

    // "/TEMP/report.txt", for a report of any content.
    static QString reportPath();
    // The file a document of MIME type `type` goes through: "/TEMP/data.rtf", "/TEMP/data.doc",
    // "/TEMP/data.docx", "/TEMP/data.txt" for any other type, and empty text for a PDF, which
    // goes to its viewer straight from the bytes.
    static QString documentPath(const QString &type);
    // "/TEMP/data.<suffix>": a copy named for the desktop's own viewer of a type we cannot show.
    static QString externalPath(const QString &suffix);
    // The file suffix a document of MIME type `type` is handed to the desktop under, or empty
    // text when the type is not a document: the desktop opens by the name, so a server's
    // ".desktop" entry, script or program type must never get one of its own.
    static QString externalSuffix(const QString &type);

    // Writes `bytes` to a scratch file, owner-only and atomically (a reader never sees half a
    // file), creating "TEMP" when it is missing. False when the file cannot be written.
    static bool write(const QString &path, const QByteArray &bytes);
};

}
