#pragma once
#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QPointer>
#include <QString>
#include <optional>

class QProcess;
class QTimer;

namespace lumora {

// What a document becomes for its viewer.
struct DocumentRendition {
    enum class Kind { Pdf, Html, Text, Unsupported };
    Kind kind = Kind::Unsupported;
    QString text;    // Html and Text: what the text view shows
    QString reason;  // Unsupported: why it cannot be shown
};

// Turns a document's bytes into something the document view shows, by its MIME type:
// PDF as it is; plain text and HTML decoded; RTF and Word 97 documents through Debian's
// converters (unrtf, antiword), run without a shell on the scratch file with a time limit;
// DOCX by reading the WordprocessingML paragraphs and runs of its word/document.xml.
// Everything else is unsupported. Bytes that are not valid in their encoding are shown as
// far as they decode.
class DocumentConverter : public QObject {
    Q_OBJECT
public:
    static constexpr int kTimeLimitMs = 15000;
    // The most a DOCX's word/document.xml may unpack to.
    static constexpr qint64 kMaxDocxXml = 64 * 1024 * 1024;

    explicit DocumentConverter(QObject *parent = nullptr);
    ~DocumentConverter() override;

    // Converts a document whose scratch file (ScratchFiles::documentPath) already holds
    // `bytes`. converted() follows once: at once for what needs no converter program, from the
    // event loop otherwise. A new call abandons the running one.
    void convert(const QString &type, const QByteArray &bytes, const QString &scratchPath);
    bool isRunning() const;

    // The MIME type without parameters, in lower case.
    static QString baseType(const QString &type);
    // Text decoded by its byte-order mark (or, for HTML, its declared charset), else as UTF-8;
    // undecodable bytes become U+FFFD.
    static QString decode(const QByteArray &bytes, bool html);
    // The paragraphs and runs of a DOCX file as HTML, or nothing (with `error`) when it has
    // no readable word/document.xml.
    static std::optional<QString> docxToHtml(const QString &path, QString *error = nullptr);
    // The converter program for a type ("unrtf", "antiword"), empty when none is used.
    static QString converterFor(const QString &type);

    // Tests replace the time limit; 0 restores it.
    static void setTimeLimitForTesting(int ms);

signals:
    void converted(const lumora::DocumentRendition &rendition);

private:
    void runConverter(const QString &program, const QStringList &arguments, DocumentRendition::Kind kind);
    void finish(const DocumentRendition &rendition);
    void dropProcess();

    QPointer<QProcess> m_process;
    QTimer *m_timer;
};

}

Q_DECLARE_METATYPE(lumora::DocumentRendition)
