/*
 * Chooses a rendition for a document by its base MIME type. PDF, HTML, text and DOCX are finished
 * at once inside convert(). RTF and Word 97 start a QProcess on the scratch file, watched by a
 * single-shot timer. Whichever comes first, the process ending or the timer, calls dropProcess()
 * and then finish(). dropProcess() also abandons a conversion that a new convert() replaces.
 */
#include "records/DocumentConverter.h"

#include "platform/Log.h"
#include "platform/ZipArchive.h"
#include "records/ScratchFiles.h"
#include "server/XmlNode.h"

#include <QFileInfo>
#include <QProcess>
#include <QStringConverter>
#include <QTimer>
#include <atomic>

namespace lumora {

namespace {

// 0 or below means the default limit; it is atomic so tests may set it from any thread.
std::atomic<int> g_timeLimitMs{0};

int timeLimitMs()
{
    const int t = g_timeLimitMs.load();
    return t > 0 ? t : DocumentConverter::kTimeLimitMs;
}

bool isHtmlType(const QString &t) { return t == QLatin1String("text/html") || t == QLatin1String("application/xhtml+xml"); }
bool isRtfType(const QString &t) { return t == ScratchFiles::kRtf || t == QLatin1String("text/rtf"); }

bool isTextType(const QString &t)
{
    // "text/html" and "text/rtf" also match here, so convert() must test them before this check.
    return t.startsWith(QLatin1String("text/")) || t == QLatin1String("application/xml")
        || t == QLatin1String("application/json");
}

// ---- WordprocessingML

// A run property such as <w:b/> is on unless its value says off.
bool propertyOn(const XmlNode *properties, const QString &name)
{
    if (!properties)
        return false;
    for (const XmlNode &child : properties->children) {
        if (!child.isElement() || child.name != name)
            continue;
        // Example: <b/> is on, <b val="false"/> is off, and <b val="1"/> is on.
        for (const auto &[attribute, value] : child.attributes)
            if (attribute == QLatin1String("val"))
                return value != QLatin1String("0") && value != QLatin1String("false") && value != QLatin1String("none");
        return true;
    }
    return false;
}

const XmlNode *childElement(const XmlNode &node, const QString &name)
{
    for (const XmlNode &child : node.children)
        if (child.isElement() && child.name == name)
            return &child;
    return nullptr;
}

QString runHtml(const XmlNode &run)
{
    QString text;
    for (const XmlNode &child : run.children) {
        if (!child.isElement())
            continue;
        if (child.name == QLatin1String("t"))
            text += child.text().toHtmlEscaped();
        else if (child.name == QLatin1String("tab"))
            text += QLatin1Char('\t');
        else if (child.name == QLatin1String("br") || child.name == QLatin1String("cr"))
            text += QLatin1String("<br/>");
    }
    // A run without text gets no empty tags.
    if (text.isEmpty())
        return text;
    const XmlNode *properties = childElement(run, QStringLiteral("rPr"));
    // Wrapping order makes bold innermost: a bold, italic run becomes <i><b>x</b></i>.
    if (propertyOn(properties, QStringLiteral("b")))
        text = QLatin1String("<b>") + text + QLatin1String("</b>");
    if (propertyOn(properties, QStringLiteral("i")))
        text = QLatin1String("<i>") + text + QLatin1String("</i>");
    if (propertyOn(properties, QStringLiteral("u")))
        text = QLatin1String("<u>") + text + QLatin1String("</u>");
    return text;
}

// The runs of a paragraph, also those inside hyperlinks, smart tags and inserted text.
void paragraphRuns(const XmlNode &node, QString *html)
{
    for (const XmlNode &child : node.children) {
        // Paragraph properties hold no visible text.
        if (!child.isElement() || child.name == QLatin1String("pPr"))
            continue;
        if (child.name == QLatin1String("r"))
            *html += runHtml(child);
        else if (child.name != QLatin1String("p"))
            paragraphRuns(child, html);
    }
}

QString paragraphTag(const XmlNode &paragraph)
{
    const XmlNode *properties = childElement(paragraph, QStringLiteral("pPr"));
    const XmlNode *style = properties ? childElement(*properties, QStringLiteral("pStyle")) : nullptr;
    if (style) {
        // A style starting with "Heading" (e.g. "Heading1") wins as h3; only then is "Title"
        // checked, which gives h2.
        for (const auto &[attribute, value] : style->attributes)
            if (attribute == QLatin1String("val") && value.startsWith(QLatin1String("Heading")))
                return QStringLiteral("h3");
        for (const auto &[attribute, value] : style->attributes)
            if (attribute == QLatin1String("val") && value == QLatin1String("Title"))
                return QStringLiteral("h2");
    }
    return QStringLiteral("p");
}

// Every paragraph in document order, at any depth (tables hold paragraphs in their cells).
void paragraphs(const XmlNode &node, QString *html)
{
    for (const XmlNode &child : node.children) {
        if (!child.isElement())
            continue;
        if (child.name == QLatin1String("p")) {
            const QString tag = paragraphTag(child);
            QString body;
            paragraphRuns(child, &body);
            // Tabs and runs of blanks are the document's own layout.
            *html += QStringLiteral("<%1 style=\"white-space: pre-wrap\">%2</%1>").arg(tag, body);
        } else {
            // Non-paragraph elements such as the body, tables, rows and cells are searched for
            // paragraphs below them.
            paragraphs(child, html);
        }
    }
}

}

DocumentConverter::DocumentConverter(QObject *parent) : QObject(parent), m_timer(new QTimer(this))
{
    // Registration lets converted() travel across queued connections.
    qRegisterMetaType<DocumentRendition>();
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, [this] {
        LOG(QStringLiteral("Document converter did not finish in %1 ms"), QString::number(timeLimitMs()));
        // The process is dropped first so that its own finished handler cannot also deliver a
        // result.
        dropProcess();
        finish({DocumentRendition::Kind::Unsupported, {}, tr("The document could not be converted in time.")});
    });
}

DocumentConverter::~DocumentConverter() { dropProcess(); }

void DocumentConverter::setTimeLimitForTesting(int ms) { g_timeLimitMs = ms; }

QString DocumentConverter::baseType(const QString &type)
{
    // Example: "Text/HTML; charset=UTF-8" gives "text/html".
    return type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
}

QString DocumentConverter::converterFor(const QString &type)
{
    const QString t = baseType(type);
    if (isRtfType(t))
        return QStringLiteral("unrtf");
    if (t == ScratchFiles::kMsWord)
        return QStringLiteral("antiword");
    return {};
}

QString DocumentConverter::decode(const QByteArray &bytes, bool html)
{
    // HTML may declare its charset in the markup; other text is recognized only by a byte-order
    // mark. Without either, UTF-8 is used.
    std::optional<QStringConverter::Encoding> encoding = html ? QStringConverter::encodingForHtml(bytes)
                                                              : QStringConverter::encodingForData(bytes);
    // Bytes that do not decode become U+FFFD; the text around them stays.
    QStringDecoder decoder(encoding.value_or(QStringConverter::Utf8));
    QString text = decoder.decode(bytes);
    // A NUL byte of a broken file would cut the shown text short.
    text.replace(QChar(0), QChar(QChar::ReplacementCharacter));
    return text;
}

std::optional<QString> DocumentConverter::docxToHtml(const QString &path, QString *error)
{
    // The cap keeps a small archive from unpacking into a huge XML text.
    const std::optional<QByteArray> xml = ZipArchive::readEntry(path, QStringLiteral("word/document.xml"), kMaxDocxXml);
    if (!xml) {
        if (error)
            *error = QStringLiteral("no readable word/document.xml");
        return std::nullopt;
    }
    // XmlNode::parse fills `error` itself when the XML does not parse.
    const std::optional<XmlNode> root = XmlNode::parse(*xml, error);
    if (!root)
        return std::nullopt;
    QString html;
    paragraphs(*root, &html);
    return html;
}

void DocumentConverter::convert(const QString &type, const QByteArray &bytes, const QString &scratchPath)
{
    // Stops any running converter so a result from the previous document can never arrive for this
    // one.
    dropProcess();
    const QString t = baseType(type);
    using Kind = DocumentRendition::Kind;
    if (t == ScratchFiles::kPdf) {
        finish({Kind::Pdf, {}, {}});
    } else if (isRtfType(t)) {
        runConverter(QStringLiteral("unrtf"), {QStringLiteral("--html"), QStringLiteral("--nopict"), scratchPath}, Kind::Html);
    } else if (t == ScratchFiles::kMsWord) {
        runConverter(QStringLiteral("antiword"), {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                                                   QStringLiteral("0"), scratchPath}, Kind::Text);
    } else if (t == ScratchFiles::kDocx) {
        QString error;
        const std::optional<QString> html = docxToHtml(scratchPath, &error);
        if (html)
            finish({Kind::Html, *html, {}});
        else {
            LOG(QStringLiteral("DOCX document not readable: %1"), error);
            finish({Kind::Unsupported, {}, tr("The document could not be read.")});
        }
    } else if (isHtmlType(t)) {
        finish({Kind::Html, decode(bytes, true), {}});
    } else if (isTextType(t)) {
        finish({Kind::Text, decode(bytes, false), {}});
    } else {
        finish({Kind::Unsupported, {}, tr("This type of document cannot be shown here.")});
    }
}

// m_process is set only from runConverter() until dropProcess() clears it.
bool DocumentConverter::isRunning() const { return m_process != nullptr; }

void DocumentConverter::runConverter(const QString &program, const QStringList &arguments, DocumentRendition::Kind kind)
{
    // The program and its arguments are fixed; only our own scratch file is named, and no
    // shell sees any of it.
    auto *process = new QProcess(this);
    m_process = process;
    process->setProgram(program);
    process->setArguments(arguments);
    // The last argument is always the scratch file, so the converter runs in that file's
    // directory.
    process->setWorkingDirectory(QFileInfo(arguments.last()).absolutePath());
    // With no input to read, the converter cannot wait on standard input until the time limit.
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::errorOccurred, this, [this, process, program](QProcess::ProcessError error) {
        // Late signals of a replaced process are ignored. Other errors, such as a crash, are
        // handled when the finished signal arrives.
        if (process != m_process || error != QProcess::FailedToStart)
            return;
        LOG(QStringLiteral("Document converter %1 could not be started"), program);
        dropProcess();
        finish({DocumentRendition::Kind::Unsupported, {}, tr("The converter for this document (%1) is not installed.").arg(program)});
    });
    connect(process, &QProcess::finished, this, [this, process, program, kind](int exitCode, QProcess::ExitStatus status) {
        if (process != m_process)
            return;
        // The output is read before dropProcess(), which schedules the process for deletion.
        const QByteArray output = process->readAllStandardOutput();
        dropProcess();
        // A clean exit with only blank output also counts as a failure.
        if (status != QProcess::NormalExit || exitCode != 0 || output.trimmed().isEmpty()) {
            LOG(QStringLiteral("Document converter %1 failed (exit code %2)"), program, QString::number(exitCode));
            finish({DocumentRendition::Kind::Unsupported, {}, tr("The document could not be converted.")});
            return;
        }
        finish({kind, decode(output, kind == DocumentRendition::Kind::Html), {}});
    });
    // The timer starts before the process, so the limit also covers its start-up.
    m_timer->start(timeLimitMs());
    process->start(QIODevice::ReadOnly);
}

void DocumentConverter::dropProcess()
{
    m_timer->stop();
    QProcess *process = m_process;
    // m_process is cleared before the kill, so the guards in the handlers treat this process as
    // replaced.
    m_process = nullptr;
    if (!process)
        return;
    // Disconnecting ensures that no finished or error handler of this object runs for the killed
    // process.
    process->disconnect(this);
    if (process->state() != QProcess::NotRunning) {
        process->kill();
        // Waits at most a second for the kill to take effect.
        process->waitForFinished(1000);
    }
    // Deleted later because dropProcess() may run inside one of this process's own signal
    // handlers.
    process->deleteLater();
}

// Every outcome passes through here, once per convert() or timeout.
void DocumentConverter::finish(const DocumentRendition &rendition) { emit converted(rendition); }

}
