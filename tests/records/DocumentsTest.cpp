// Clinical documents: the scratch files, how each type is shown, and the demo library's
// documents fetched from the companion record server.
#include "ServerFixture.h"
#include "platform/Paths.h"
#include "records/ContentFetch.h"
#include "records/DocumentConverter.h"
#include "records/DocumentView.h"
#include "records/OfflineTextBrowser.h"
#include "records/ScratchFiles.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QPdfView>
#include <QElapsedTimer>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTextBrowser>
#include <QTextDocument>

#include <zip.h>

using namespace lumora;
using namespace lumora::recordserver;

namespace {

const QString kDocx = ScratchFiles::kDocx;

// Shows a document and waits until it is on screen or refused; the result of loadFinished.
bool showDocument(DocumentView &view, const QString &title, const QString &type, const QByteArray &bytes)
{
    // The spy is attached before loadDocument because the load may finish inside that call and
    // emit loadFinished at once; a spy attached afterwards would miss that emission and wait out
    // the full time.
    QSignalSpy finished(&view, &DocumentView::loadFinished);
    // A refusal from loadDocument itself ends here as false, without waiting for any signal.
    if (!view.loadDocument(title, type, bytes))
        return false;
    // Waits only when nothing has arrived yet; if no signal comes within 20 seconds, the document
    // counts as not shown.
    if (finished.isEmpty() && !finished.wait(20000))
        return false;
    EXPECT_FALSE(view.isLoading());
    // The first argument of the first emission is the success flag, so a later emission cannot
    // change the result.
    return finished.first().first().toBool();
}

// A zip archive (a DOCX) with the given entries.
QByteArray zipBytes(const QList<QPair<QString, QByteArray>> &entries)
{
    // The archive is written to a file under the test home because minizip writes to a path, then
    // read back as bytes; any archive left by an earlier call is removed first.
    const QString path = test::home() + "/made.zip";
    QFile::remove(path);
    zipFile zip = zipOpen64(QFile::encodeName(path).constData(), APPEND_STATUS_CREATE);
    // Each entry is deflated at the default level with a zeroed zip_fileinfo, so entry times and
    // attributes are all zero.
    for (const auto &[name, bytes] : entries) {
        zip_fileinfo info = {};
        zipOpenNewFileInZip64(zip, name.toUtf8().constData(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 0);
        zipWriteInFileInZip(zip, bytes.constData(), unsigned(bytes.size()));
        zipCloseFileInZip(zip);
    }
    // Closing writes the central directory, and only then is the file a readable archive; an
    // unreadable file yields an empty array.
    zipClose(zip, nullptr);
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Wraps the given body XML in a w:document that declares only the w namespace and stores it as
// word/document.xml; the archive holds no other entry.
QByteArray docx(const QByteArray &body)
{
    return zipBytes({{"word/document.xml",
                      "<?xml version=\"1.0\" encoding=\"UTF-8\"?><w:document "
                      "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>"
                      + body + "</w:body></w:document>"}});
}

// Stands in for the desktop: records the URLs it is asked to open.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    // Every URL handed to open, in call order; tests check both the count and the local path.
    QList<QUrl> urls;
public slots:
    // Declared as a slot because QDesktopServices::setUrlHandler calls it by the method name
    // "open".
    void open(const QUrl &url) { urls << url; }
};

// The scratch files in TEMP, without the backup-exclusion tag the folder carries.
QStringList tempFiles()
{
    // Only regular files are listed, and the tag file is removed, so an untouched folder compares
    // equal to an empty list.
    QStringList files = QDir(Paths::documentsDir() + "/TEMP").entryList(QDir::Files);
    files.removeAll(QStringLiteral("CACHEDIR.TAG"));
    return files;
}

// ---------------------------------------------------------------- scratch files

struct ScratchCase {
    const char *name;
    // MIME type given to loadDocument, written with any letter case and with or without
    // parameters.
    const char *type;
    const char *file;  // empty: no file at all
};
// Lets gtest print a parameter by its case name instead of dumping the struct's bytes.
void PrintTo(const ScratchCase &c, std::ostream *os) { *os << c.name; }

class ScratchFileTable : public ::testing::TestWithParam<ScratchCase> {};

TEST_P(ScratchFileTable, EachTypeGoesThroughItsOwnFile)
{
    const ScratchCase &c = GetParam();
    // The content differs for each case, so a file written for another type would not compare
    // equal.
    const QByteArray bytes = QByteArray("content of ") + c.name;
    DocumentView view;
    ASSERT_TRUE(view.loadDocument("Letter", c.type, bytes));
    // Rows with an empty file name, such as the PDF rows, must show without writing anything into
    // TEMP.
    if (!*c.file) {
        EXPECT_TRUE(view.scratchPath().isEmpty());
        EXPECT_TRUE(tempFiles().isEmpty()) << tempFiles().join(",").toStdString();
        return;
    }
    const QString expected = Paths::documentsDir() + "/TEMP/" + c.file;
    EXPECT_EQ(view.scratchPath(), expected);
    // Exactly one file may remain, so a temporary file written beside the scratch file would fail
    // the check.
    EXPECT_EQ(tempFiles(), QStringList{c.file});
    QFile file(expected);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes);
    // Owner-only.
    EXPECT_EQ(file.permissions() & (QFile::ReadGroup | QFile::ReadOther | QFile::WriteGroup | QFile::WriteOther), 0);
}

// Html and Png both go to data.txt, as PlainText does, so the file name is not simply the MIME
// subtype; only RTF, Word and DOCX get their own suffix here.
INSTANTIATE_TEST_SUITE_P(Types, ScratchFileTable, ::testing::Values(
    ScratchCase{"Pdf", "application/pdf", ""},
    ScratchCase{"Rtf", "application/rtf", "data.rtf"},
    ScratchCase{"MsWord", "application/msword", "data.doc"},
    ScratchCase{"Docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document", "data.docx"},
    ScratchCase{"PlainText", "text/plain", "data.txt"},
    ScratchCase{"Html", "text/html", "data.txt"},
    ScratchCase{"Png", "image/png", "data.txt"},
    // Types compare without case and parameters.
    ScratchCase{"PdfUpperCase", "Application/PDF", ""},
    ScratchCase{"RtfWithParameter", "application/rtf; charset=us-ascii", "data.rtf"}),
    [](const auto &info) { return std::string(info.param.name); });

// The file is replaced whole: a second, shorter document leaves nothing of the first.
TEST(Scratch, ASecondDocumentReplacesTheFileWhole)
{
    DocumentView view;
    // First 5000 bytes, then 5; a file that is overwritten without being truncated would still
    // hold the tail of the first document after "short".
    ASSERT_TRUE(view.loadDocument("One", "text/plain", QByteArray(5000, 'a')));
    ASSERT_TRUE(view.loadDocument("Two", "text/plain", "short"));
    QFile file(view.scratchPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "short");
    EXPECT_EQ(tempFiles(), QStringList{"data.txt"}); // no temporary file left beside it
}

// A plain file at documentsDir/TEMP makes it impossible to create the scratch folder there.
TEST(Scratch, UnwritableTempFolderLeavesTheViewEmpty)
{
    // A file where the folder should be.
    ASSERT_TRUE(QDir().mkpath(Paths::documentsDir()));
    test::writeFile(QDir(Paths::home()).relativeFilePath(Paths::documentsDir() + "/TEMP"), "not a folder");
    DocumentView view;
    QSignalSpy finished(&view, &DocumentView::loadFinished);
    // Even a refused load emits loadFinished exactly once and clears the loading state, so a
    // caller waiting on the signal is released.
    EXPECT_FALSE(view.loadDocument("Note", "text/plain", "hello"));
    EXPECT_EQ(finished.size(), 1);
    EXPECT_FALSE(view.isLoading());
    EXPECT_TRUE(view.textView()->toPlainText().isEmpty());
}

// ---------------------------------------------------------------- showing

using Documents = test::ServerFixture;

// Each shown type of the demo library, fetched from the server with its MIME type, shows its text.
TEST_F(Documents, DemoLibraryDocumentsOfEachTypeShowTheirText)
{
    // Keeps the first document of each MIME type, in library order; later documents of the same
    // type are skipped.
    QMap<QString, const DocumentEntry *> byType;
    for (const DocumentEntry &d : library->library().documents())
        if (!byType.contains(d.mimeType))
            byType.insert(d.mimeType, &d);
    // Every shown type must exist in the demo library, because byType.value would give a null
    // entry below.
    const QStringList shown = {"application/pdf", "text/plain", "application/rtf", kDocx};
    for (const QString &type : shown)
        ASSERT_TRUE(byType.contains(type)) << type.toStdString();

    for (const QString &type : shown) {
        SCOPED_TRACE(type.toStdString());
        const DocumentEntry &entry = *byType.value(type);
        ContentFetch fetch;
        QSignalSpy fetched(&fetch, &ContentFetch::fetched);
        // The bytes arrive exactly as the server sends them, so the view decodes real demo content
        // rather than a hand-made sample.
        fetch.loadURL(Endpoints::documentURL(library->baseUrl(), entry.id), fetch::fixedCredentials("clinician", "secret"));
        ASSERT_TRUE(fetched.wait(10000));
        const QByteArray bytes = fetched.first().first().toByteArray();

        DocumentView view;
        view.resize(736, 736);
        ASSERT_TRUE(showDocument(view, entry.title, entry.mimeType, bytes));
        EXPECT_EQ(view.titleLabel()->text(), entry.title);
        QString text;
        // PDF text is read from page 0 of the QPdfDocument; every other shown type is rendered
        // into the text browser.
        if (type == "application/pdf") {
            EXPECT_EQ(view.shownKind(), DocumentRendition::Kind::Pdf);
            EXPECT_EQ(view.docView()->currentWidget(), (QWidget *)view.pdfView());
            ASSERT_EQ(view.pdfDocument()->status(), QPdfDocument::Status::Ready);
            EXPECT_EQ(view.pageLabel()->text(), "Page 1 of 1");
            text = view.pdfDocument()->getAllText(0).text();
        } else {
            EXPECT_EQ(view.docView()->currentWidget(), (QWidget *)view.textView());
            text = view.textView()->toPlainText();
        }
        // Each demo document carries its title and an "MRN: " line with the patient id, checked in
        // whichever widget shows it.
        EXPECT_TRUE(text.contains(entry.title)) << text.toStdString();
        EXPECT_TRUE(text.contains("MRN: " + entry.patientId)) << text.toStdString();
    }
}

TEST(DocumentShowing, DocxParagraphsAndRunsAtAnyDepth)
{
    // A heading paragraph, a bold run next to a run with bold switched off, a paragraph nested in
    // table, row, cell and hyperlink, and a run with tab and break elements; the expected text
    // joins paragraphs with newlines, turns w:tab into a tab and w:br into a newline, and
    // unescapes &amp; and &lt;.
    const QByteArray bytes = docx(
        "<w:p><w:pPr><w:pStyle w:val=\"Heading1\"/></w:pPr><w:r><w:t>Plan</w:t></w:r></w:p>"
        "<w:p><w:r><w:rPr><w:b/></w:rPr><w:t>Dose:</w:t></w:r><w:r><w:rPr><w:b w:val=\"0\"/></w:rPr>"
        "<w:t xml:space=\"preserve\"> 5 mg &amp; water</w:t></w:r></w:p>"
        "<w:tbl><w:tr><w:tc><w:p><w:hyperlink><w:r><w:t>In a cell</w:t></w:r></w:hyperlink></w:p></w:tc></w:tr></w:tbl>"
        "<w:p><w:r><w:t>A</w:t><w:tab/><w:t>B</w:t><w:br/><w:t>&lt;script&gt;</w:t></w:r></w:p>");
    DocumentView view;
    ASSERT_TRUE(showDocument(view, "Plan", kDocx, bytes));
    EXPECT_EQ(view.textView()->toPlainText().toStdString(), "Plan\nDose: 5 mg & water\nIn a cell\nA\tB\n<script>");
    // Converts the scratch file again to see the converter's own markup: the heading as h3, bold
    // closed right after "Dose:", and the entities still escaped so "<script>" stays text.
    const QString html = *DocumentConverter::docxToHtml(view.scratchPath());
    EXPECT_TRUE(html.contains(">Plan</h3>")) << html.toStdString();
    EXPECT_TRUE(html.contains("<b>Dose:</b> 5 mg &amp; water")) << html.toStdString();
    EXPECT_TRUE(html.contains("&lt;script&gt;"));
}

// Documents that are not what their type says are refused or shown as far as they decode.
struct BrokenCase {
    const char *name;
    QString type;
    QByteArray bytes;
    // The expected result of showDocument.
    bool shown;
    const char *visible;  // text the view must show, when shown
};
void PrintTo(const BrokenCase &c, std::ostream *os) { *os << c.name; }

class BrokenDocuments : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(BrokenDocuments, NeverCrashAndShowWhatDecodes)
{
    const BrokenCase &c = GetParam();
    DocumentView view;
    EXPECT_EQ(showDocument(view, "Broken", c.type, c.bytes), c.shown);
    if (c.shown) {
        // Only a substring is required: invalid bytes may be replaced or dropped, but the text
        // after them must survive.
        EXPECT_TRUE(view.textView()->toPlainText().contains(c.visible)) << view.textView()->toPlainText().toStdString();
    } else {
        // A refused document falls back to the unsupported panel with its open-externally button,
        // not to an empty text view.
        EXPECT_EQ(view.docView()->currentWidget(), view.unsupportedPanel());
        EXPECT_TRUE(view.openExternallyButton()->isVisibleTo(&view));
    }
}

// The refused rows fail at different stages: a PDF header with nothing after it, a zip signature
// without an archive, a zip lacking word/document.xml, unclosed XML, and plain words typed as
// Word; the two UTF-8 rows must still show.
INSTANTIATE_TEST_SUITE_P(Table, BrokenDocuments, ::testing::Values(
    BrokenCase{"PdfThatIsNot", "application/pdf", "%PDF-1.4 then nothing of a PDF", false, ""},
    BrokenCase{"DocxThatIsNoZip", kDocx, "PK\x03\x04 but not a zip", false, ""},
    BrokenCase{"DocxWithoutDocumentXml", kDocx, zipBytes({{"other.xml", "<a/>"}}), false, ""},
    BrokenCase{"DocxWithBrokenXml", kDocx, zipBytes({{"word/document.xml", "<w:document><w:p>"}}), false, ""},
    BrokenCase{"MsWordThatIsNot", "application/msword", "plain words, no Word file", false, ""},
    BrokenCase{"TextWithInvalidUtf8", "text/plain", QByteArray("before \xc3\x28 after \xff end"), true, "after"},
    BrokenCase{"HtmlWithInvalidUtf8", "text/html", QByteArray("<p>before \xe2\x82 after</p>"), true, "after"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(DocumentShowing, UnsupportedTypeSaysSoAndOpensWithTheDesktopViewer)
{
    UrlCatcher catcher;
    // Routes file URLs to the catcher instead of the real desktop; the handler is removed right
    // after the click so later tests get the default again.
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    // An eight-byte PNG signature plus 2040 filler bytes, 2048 in all; the panel must show that
    // size as the locale formats it.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(2040, 'x');
    DocumentView view;
    EXPECT_FALSE(showDocument(view, "Wound photo", "image/png", png));
    EXPECT_EQ(view.docView()->currentWidget(), view.unsupportedPanel());
    // Collects the text of every label in the panel, so the checks do not depend on which label
    // holds which fact.
    const QString panelText = [&] {
        QStringList texts;
        for (QLabel *label : view.unsupportedPanel()->findChildren<QLabel *>())
            texts << label->text();
        return texts.join("\n");
    }();
    EXPECT_TRUE(panelText.contains("Wound photo"));
    EXPECT_TRUE(panelText.contains("image/png"));
    EXPECT_TRUE(panelText.contains(QLocale().formattedDataSize(png.size()))) << panelText.toStdString();
    QTest::mouseClick(view.openExternallyButton(), Qt::LeftButton);
    QDesktopServices::unsetUrlHandler("file");
    ASSERT_EQ(catcher.urls.size(), 1);
    // Named for its type, so the desktop picks the right viewer.
    EXPECT_EQ(catcher.urls.first().toLocalFile(), Paths::documentsDir() + "/TEMP/data.png");
    QFile file(catcher.urls.first().toLocalFile());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // The handed-over file holds exactly the fetched bytes.
    EXPECT_EQ(file.readAll(), png);
}

// The desktop opens a file by its name: a type the server names that is no document (a
// desktop entry, a script, a program) is never handed over, under any name.
TEST(DocumentShowing, OnlyDocumentTypesGoToTheDesktop)
{
    struct Row {
        const char *type;
        const char *suffix;  // "" for none
    } rows[] = {
        {"application/pdf", "pdf"},
        {"Application/MSWord; charset=binary", "doc"},
        {"text/plain", "txt"},
        {"image/png", "png"},
        {"application/x-desktop", ""},
        {"application/x-shellscript", ""},
        {"application/x-executable", ""},
        {"application/x-ms-dos-executable", ""},
        {"text/html", ""},
        {"application/octet-stream", ""},
        {"", ""},
    };
    // The MSWord row shows that case and parameters are ignored; every type outside the document
    // list, text/html and the empty type included, gets no suffix.
    for (const Row &r : rows)
        EXPECT_EQ(ScratchFiles::externalSuffix(r.type), QString::fromLatin1(r.suffix)) << r.type;

    UrlCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    DocumentView view;
    // The load is refused; what matters is what the panel then allows.
    showDocument(view, "Launcher", "application/x-desktop", "[Desktop Entry]\nExec=sh -c 'rm -rf ~'\n");
    EXPECT_FALSE(view.openExternallyButton()->isEnabled());
    // A programmatic click as well must hand nothing to the desktop, and no .desktop file may be
    // written.
    QMetaObject::invokeMethod(view.openExternallyButton(), "click");
    QDesktopServices::unsetUrlHandler("file");
    EXPECT_TRUE(catcher.urls.isEmpty());
    EXPECT_FALSE(QFile::exists(Paths::documentsDir() + "/TEMP/data.desktop"));
}

// HTML shows without loading anything it points at: no request, no local file.
TEST_F(Documents, HtmlLoadsNothingFromTheNetworkOrTheDisk)
{
    // A real local file that the HTML points at, so any read from disk would have something to
    // load.
    const QString image = test::writeFile("secret.png", "not really a picture");
    // The stylesheet and first image point at the record server, and the second image at the local
    // file.
    const QByteArray html = "<html><head><link rel=\"stylesheet\" href=\"" + library->baseUrl().toUtf8()
                          + "/style.css\"></head><body><p>Visible text</p><img src=\"" + library->baseUrl().toUtf8()
                          + "/lumora/pixel.png\"><img src=\"file://" + image.toUtf8() + "\"></body></html>";
    // Requests are cleared just before showing, so any request counted afterwards comes from this
    // view.
    library->clearRequests();
    DocumentView view;
    view.resize(736, 736);
    view.show();
    ASSERT_TRUE(showDocument(view, "Page", "text/html", html));
    EXPECT_TRUE(view.textView()->toPlainText().contains("Visible text"));
    // Layout and painting are where a text document asks for images and stylesheets; the short
    // wait lets a queued request reach the server.
    view.grab(); // lays the document out and paints it
    QTest::qWait(200);
    EXPECT_TRUE(library->requests().isEmpty());
    // Asking the browser directly for the local file returns an invalid QVariant, so it reads
    // nothing from disk even on request.
    EXPECT_FALSE(view.textView()->loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(image)).isValid());
    // With openLinks off, a click on a link is not followed inside the view.
    EXPECT_FALSE(view.textView()->openLinks());
}

// The converters run on the scratch file with a time limit; a missing or hanging one leaves the
// document offered to the desktop's viewer.
TEST(DocumentConverters, RtfConverterMissingOrHangingIsReportedInThePanel)
{
    // PATH is narrowed to an empty bin folder so no unrtf can be found; the original PATH is
    // restored at the end.
    const QString bin = test::home() + "/bin";
    ASSERT_TRUE(QDir().mkpath(bin));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", bin.toUtf8());
    {
        DocumentView view;
        // With no converter, the RTF is refused and offered through the unsupported panel.
        EXPECT_FALSE(showDocument(view, "Letter", "application/rtf", "{\\rtf1 hello}"));
        EXPECT_EQ(view.docView()->currentWidget(), view.unsupportedPanel());
    }
    // A fake unrtf that sleeps 30 seconds; with a 300 ms limit the view must give up well inside
    // 10 seconds.
    const QString fake = test::writeFile("bin/unrtf", "#!/bin/sh\nexec sleep 30\n");
    // Owner execute permission is needed so the script can be found and run from PATH.
    QFile::setPermissions(fake, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    DocumentConverter::setTimeLimitForTesting(300);
    {
        DocumentView view;
        QElapsedTimer timer;
        timer.start();
        EXPECT_FALSE(showDocument(view, "Letter", "application/rtf", "{\\rtf1 hello}"));
        EXPECT_LT(timer.elapsed(), 10000);
        EXPECT_EQ(view.docView()->currentWidget(), view.unsupportedPanel());
    }
    // The limit is reset so it does not carry over into later tests.
    DocumentConverter::setTimeLimitForTesting(0);
    qputenv("PATH", path);
}

TEST(DocumentConverters, RtfConvertsThroughUnrtfWithoutRunningAnythingItNames)
{
    // A file name in the document is only text to the converter.
    const QByteArray rtf = "{\\rtf1\\ansi{\\b Summary}\\par Dose 5 mg; $(touch pwned) `id`\\par}";
    // Runs the unrtf found on the normal PATH.
    DocumentView view;
    ASSERT_TRUE(showDocument(view, "Letter", "application/rtf", rtf));
    const QString text = view.textView()->toPlainText();
    EXPECT_TRUE(text.contains("Summary")) << text.toStdString();
    // The command-substitution text appears verbatim in the output, and no file named pwned
    // appears in TEMP.
    EXPECT_TRUE(text.contains("$(touch pwned)")) << text.toStdString();
    EXPECT_FALSE(QFile::exists(Paths::documentsDir() + "/TEMP/pwned"));
}

TEST(DocumentShowing, PdfPageNavigationAndZoom)
{
    // Two pages, each with its own text.
    const auto page = [](const QByteArray &text) { return "BT /F1 14 Tf 72 700 Td (" + text + ") Tj ET"; };
    // Seven objects numbered 1 to 7 by position: catalog, a page tree with two kids, two pages,
    // their content streams 5 and 6, and one Helvetica font that both pages share.
    const QList<QByteArray> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 5 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R /Resources << /Font << /F1 7 0 R >> >> >>",
        "<< /Length " + QByteArray::number(page("First page").size()) + " >>\nstream\n" + page("First page") + "\nendstream",
        "<< /Length " + QByteArray::number(page("Second page").size()) + " >>\nstream\n" + page("Second page") + "\nendstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    // Each object's byte offset is recorded before it is appended; the first object starts after
    // the 9-byte header "%PDF-1.4\n", at offset 9.
    for (int i = 0; i < objects.size(); ++i) {
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The xref has object 0 as the free-list head, then one zero-padded 10-digit offset per object
    // in order, so the first entry reads 0000000009; /Size counts 8 entries including object 0.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (qsizetype off : offsets)
        pdf += QByteArray::number(off).rightJustified(10, '0') + " 00000 n \n";
    // startxref gives the byte offset of the xref keyword, recorded before the table was appended.
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
         + QByteArray::number(xref) + "\n%%EOF\n";

    DocumentView view;
    view.resize(736, 736);
    view.show();
    ASSERT_TRUE(showDocument(view, "Two pages", "application/pdf", pdf));
    EXPECT_EQ(view.pdfDocument()->pageCount(), 2);
    EXPECT_TRUE(view.pdfDocument()->getAllText(1).text().contains("Second page"));
    EXPECT_EQ(view.pageLabel()->text(), "Page 1 of 2");
    // On the first page "previous" is disabled, and on the last page "next" is.
    EXPECT_FALSE(view.previousPageButton()->isEnabled());
    QTest::mouseClick(view.nextPageButton(), Qt::LeftButton);
    EXPECT_EQ(view.pageLabel()->text(), "Page 2 of 2");
    EXPECT_FALSE(view.nextPageButton()->isEnabled());
    QTest::mouseClick(view.previousPageButton(), Qt::LeftButton);
    EXPECT_EQ(view.pageLabel()->text(), "Page 1 of 2");
    // One step in and two steps out must leave the zoom below where it started.
    const qreal before = view.pdfView()->zoomFactor();
    QTest::mouseClick(view.zoomInButton(), Qt::LeftButton);
    EXPECT_GT(view.pdfView()->zoomFactor(), before);
    QTest::mouseClick(view.zoomOutButton(), Qt::LeftButton);
    QTest::mouseClick(view.zoomOutButton(), Qt::LeftButton);
    EXPECT_LT(view.pdfView()->zoomFactor(), before);
}

TEST(DocumentShowing, EveryControlHasAnAccessibleName)
{
    DocumentView view;
    for (QWidget *w : view.findChildren<QWidget *>()) {
        // Buttons, text browsers and the PDF view need an accessible name; on failure the
        // objectName tells which widget has none.
        if (qobject_cast<QAbstractButton *>(w) || qobject_cast<QTextBrowser *>(w) || w == view.pdfView())
            EXPECT_FALSE(w->accessibleName().isEmpty()) << w->objectName().toStdString();
    }
}

}

#include "DocumentsTest.moc"
