/*
 * Shows one document at a time in a stacked widget that switches among an empty page, a PDF view,
 * a text browser and a notice panel. loadDocument resets the view, writes the bytes to a scratch
 * file when ScratchFiles gives a path, starts the activity indicator and hands the content to the
 * DocumentConverter. The converter's converted signal reaches present, which picks the page by the
 * rendition's kind. A PDF loads from a QBuffer over the kept bytes and is finished by whichever of
 * present or the statusChanged handler first sees a final status while the view is still loading.
 * Each finishing path stops the indicator and emits loadFinished with whether the content is on
 * screen.
 */
#include "records/DocumentView.h"

#include "platform/ActivityIndicator.h"
#include "platform/Log.h"
#include "records/ScratchFiles.h"
#include "ui_DocumentView.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QLocale>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QUrl>

namespace lumora {

namespace {
// Factor that zoomIn multiplies by and zoomOut divides by: from 1.0, one zoom in gives 1.25 and
// two give 1.5625.
constexpr qreal kZoomStep = 1.25;
}

// The converter and the PDF document are children of the view, so Qt deletes them with it.
DocumentView::DocumentView(QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::DocumentView>()), m_converter(new DocumentConverter(this)),
      m_pdf(new QPdfDocument(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_TranslucentBackground);
    ui->pdfView->setDocument(m_pdf);
    // Each new document starts as continuous pages at fit-to-width; the zoom buttons switch the
    // mode to custom.
    ui->pdfView->setPageMode(QPdfView::PageMode::MultiPage);
    ui->pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth);
    ui->docView->setCurrentWidget(ui->emptyPage);

    // Hidden until startLoading, which centres it and raises it above the pages of the stacked
    // widget.
    m_loading = new ActivityIndicator(this, QColor(0x1f, 0x3b, 0x57));
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setAccessibleName(tr("Loading"));
    m_loading->setProperty("lumoraOverlay", true); // over the text while it loads
    m_loading->hide();

    ui->titleLabel->setAccessibleName(tr("Document title"));
    ui->pageLabel->setAccessibleName(tr("Page"));
    ui->previousPageButton->setAccessibleName(tr("Previous page"));
    ui->nextPageButton->setAccessibleName(tr("Next page"));
    ui->zoomOutButton->setAccessibleName(tr("Zoom out"));
    ui->zoomInButton->setAccessibleName(tr("Zoom in"));
    ui->fitWidthButton->setAccessibleName(tr("Fit to width"));
    ui->pdfView->setAccessibleName(tr("PDF document"));
    ui->textView->setAccessibleName(tr("Document text"));
    ui->openExternallyButton->setAccessibleName(ui->openExternallyButton->text());
    for (QPushButton *b : {ui->previousPageButton, ui->nextPageButton, ui->zoomOutButton, ui->zoomInButton,
                           ui->fitWidthButton, ui->openExternallyButton})
        b->setCursor(Qt::PointingHandCursor);
    // The page and zoom controls stay hidden until a PDF is ready; showPdf is the only place that
    // shows them.
    setPdfControlsVisible(false);

    connect(ui->previousPageButton, &QPushButton::clicked, this, &DocumentView::previousPage);
    connect(ui->nextPageButton, &QPushButton::clicked, this, &DocumentView::nextPage);
    connect(ui->zoomInButton, &QPushButton::clicked, this, &DocumentView::zoomIn);
    connect(ui->zoomOutButton, &QPushButton::clicked, this, &DocumentView::zoomOut);
    connect(ui->fitWidthButton, &QPushButton::clicked, this, &DocumentView::fitToWidth);
    connect(ui->openExternallyButton, &QPushButton::clicked, this, &DocumentView::openExternally);
    // The navigator also reports pages reached by scrolling the multipage view, so the label and
    // buttons follow those too.
    connect(ui->pdfView->pageNavigator(), &QPdfPageNavigator::currentPageChanged, this, &DocumentView::updatePageControls);
    connect(m_converter, &DocumentConverter::converted, this, &DocumentView::present);
    connect(m_pdf, &QPdfDocument::statusChanged, this, [this](QPdfDocument::Status status) {
        // loadDocument resets m_kind before closing m_pdf, so the status change caused by closing
        // is ignored here; so is any change after the load has finished.
        if (m_kind != DocumentRendition::Kind::Pdf || !isLoading())
            return;
        if (status == QPdfDocument::Status::Ready)
            showPdf();
        else if (status == QPdfDocument::Status::Error) {
            // The PDF error enum is logged as its integer value.
            LOG(QStringLiteral("DocumentView: PDF not readable (error %1)"), QString::number(int(m_pdf->error())));
            showUnsupported(tr("The PDF document could not be read."));
        }
    });
}

// m_pdfBytes is a member and is destroyed before the QWidget base deletes the child m_pdf, so the
// document must stop reading it here.
DocumentView::~DocumentView()
{
    // The PDF document reads from the buffer until it is closed.
    m_pdf->close();
}

// These accessors return widgets owned by the generated form; the view keeps ownership.
QStackedWidget *DocumentView::docView() const { return ui->docView; }
QPdfView *DocumentView::pdfView() const { return ui->pdfView; }
QTextBrowser *DocumentView::textView() const { return ui->textView; }
QWidget *DocumentView::unsupportedPanel() const { return ui->unsupportedPanel; }
QLabel *DocumentView::titleLabel() const { return ui->titleLabel; }
QLabel *DocumentView::pageLabel() const { return ui->pageLabel; }
QPushButton *DocumentView::openExternallyButton() const { return ui->openExternallyButton; }
QPushButton *DocumentView::previousPageButton() const { return ui->previousPageButton; }
QPushButton *DocumentView::nextPageButton() const { return ui->nextPageButton; }
QPushButton *DocumentView::zoomInButton() const { return ui->zoomInButton; }
QPushButton *DocumentView::zoomOutButton() const { return ui->zoomOutButton; }

void DocumentView::startLoading()
{
    // m_busy is the flag that the PDF paths in present and statusChanged test before finishing a
    // load.
    m_busy = true;
    // Centred first because the view may have been resized while the indicator was hidden.
    positionLoading();
    m_loading->show();
    m_loading->raise();
}

void DocumentView::stopLoading()
{
    m_busy = false;
    m_loading->hide();
}

// Clears every trace of the previous document before the new one starts: kind, page, controls, the
// PDF and its buffer. The buffer is closed so that present can give it new bytes and reopen it.
// Returns false only when the scratch file cannot be written; a true result means only that
// conversion has started.
bool DocumentView::loadDocument(const QString &title, const QString &type, const QByteArray &content)
{
    m_title = title;
    m_type = type;
    m_content = content;
    m_kind = DocumentRendition::Kind::Unsupported;
    ui->titleLabel->setText(title);
    ui->docView->setCurrentWidget(ui->emptyPage);
    setPdfControlsVisible(false);
    m_pdf->close();
    m_pdfBytes.close();
    startLoading();

    // The open-externally button is enabled only for types that have a suffix for the desktop.
    ui->openExternallyButton->setEnabled(!ScratchFiles::externalSuffix(type).isEmpty());
    m_scratchPath = ScratchFiles::documentPath(type);
    // An empty scratch path means nothing is written. A write failure ends the load at once with
    // loadFinished(false) and leaves the empty page showing.
    if (!m_scratchPath.isEmpty() && !ScratchFiles::write(m_scratchPath, content)) {
        stopLoading();
        emit loadFinished(false);
        return false;
    }
    // The result arrives through converted and present, possibly after this call has returned.
    m_converter->convert(type, content, m_scratchPath);
    return true;
}

void DocumentView::present(const DocumentRendition &rendition)
{
    // Set before m_pdf->load so that the statusChanged handler, which requires the Pdf kind, can
    // finish the load during that call.
    m_kind = rendition.kind;
    switch (rendition.kind) {
    case DocumentRendition::Kind::Pdf:
        // Straight from the bytes; the document reports when it has read them.
        m_pdfBytes.setData(m_content);
        m_pdfBytes.open(QIODevice::ReadOnly);
        m_pdf->load(&m_pdfBytes);
        // load may already have reached Ready or Error and run the handler, which stops loading;
        // in that case nothing is left to do.
        if (!m_busy)
            return; // already shown or refused from statusChanged
        // Any other status means the document is still reading, and the statusChanged handler
        // finishes later.
        if (m_pdf->status() == QPdfDocument::Status::Ready)
            showPdf();
        else if (m_pdf->status() == QPdfDocument::Status::Error)
            showUnsupported(tr("The PDF document could not be read."));
        return;
    case DocumentRendition::Kind::Html:
        ui->textView->setHtml(rendition.text);
        break;
    case DocumentRendition::Kind::Text:
        ui->textView->setPlainText(rendition.text);
        break;
    case DocumentRendition::Kind::Unsupported:
        showUnsupported(rendition.reason);
        return;
    }
    // Only the Html and Text cases reach this point; the others return from their own path.
    ui->docView->setCurrentWidget(ui->textView);
    stopLoading();
    emit loadFinished(true);
}

void DocumentView::showPdf()
{
    ui->docView->setCurrentWidget(ui->pdfView);
    setPdfControlsVisible(true);
    // Resets any custom zoom left over from the previous document.
    fitToWidth();
    // Fills the label, e.g. "Page 1 of 12", because the navigator may not signal a page change for
    // the first page.
    updatePageControls();
    stopLoading();
    emit loadFinished(true);
}

void DocumentView::showUnsupported(const QString &reason)
{
    // Set again here because the PDF error path arrives with m_kind still Pdf. This makes
    // shownKind report Unsupported, and later status changes are ignored.
    m_kind = DocumentRendition::Kind::Unsupported;
    ui->unsupportedTitle->setText(m_title.isEmpty() ? tr("Untitled document") : m_title);
    ui->unsupportedType->setText(tr("Type: %1").arg(m_type.isEmpty() ? tr("unknown") : m_type));
    ui->unsupportedSize->setText(tr("Size: %1").arg(QLocale().formattedDataSize(m_content.size())));
    ui->unsupportedReason->setText(reason);
    // The accessible names copy the label texts so that screen readers announce the values and not
    // just the roles.
    for (QLabel *label : {ui->unsupportedTitle, ui->unsupportedType, ui->unsupportedSize, ui->unsupportedReason})
        label->setAccessibleName(label->text());
    ui->docView->setCurrentWidget(ui->unsupportedPanel);
    stopLoading();
    emit loadFinished(false);
}

void DocumentView::setPdfControlsVisible(bool visible)
{
    for (QWidget *w : std::initializer_list<QWidget *>{ui->previousPageButton, ui->pageLabel, ui->nextPageButton,
                                                       ui->zoomOutButton, ui->zoomInButton, ui->fitWidthButton})
        w->setVisible(visible);
}

// The navigator counts pages from zero. Example: page 0 of 3 gives "Page 1 of 3" with previous
// disabled and next enabled. With 0 pages the label reads "Page 1 of 0" and both buttons are
// disabled.
void DocumentView::updatePageControls()
{
    const int count = m_pdf->pageCount();
    const int page = ui->pdfView->pageNavigator()->currentPage();
    ui->pageLabel->setText(tr("Page %1 of %2").arg(page + 1).arg(count));
    ui->previousPageButton->setEnabled(page > 0);
    ui->nextPageButton->setEnabled(page + 1 < count);
}

void DocumentView::previousPage()
{
    QPdfPageNavigator *navigator = ui->pdfView->pageNavigator();
    // The bound check makes a click on the first page do nothing; the jump keeps the current zoom.
    if (navigator->currentPage() > 0)
        navigator->jump(navigator->currentPage() - 1, {}, navigator->currentZoom());
}

void DocumentView::nextPage()
{
    QPdfPageNavigator *navigator = ui->pdfView->pageNavigator();
    // On the last page, currentPage() + 1 equals pageCount(), so nothing happens.
    if (navigator->currentPage() + 1 < m_pdf->pageCount())
        navigator->jump(navigator->currentPage() + 1, {}, navigator->currentZoom());
}

void DocumentView::zoomIn()
{
    // Switched to Custom first, because in fit-to-width mode the view sets its own factor. The cap
    // is 8.0: from 7.0, 7.0 × 1.25 = 8.75, so the factor becomes 8.0.
    ui->pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
    ui->pdfView->setZoomFactor(qMin(ui->pdfView->zoomFactor() * kZoomStep, 8.0));
}

void DocumentView::zoomOut()
{
    ui->pdfView->setZoomMode(QPdfView::ZoomMode::Custom);
    // The floor is 0.25: from 0.3, 0.3 / 1.25 = 0.24, so the factor becomes 0.25.
    ui->pdfView->setZoomFactor(qMax(ui->pdfView->zoomFactor() / kZoomStep, 0.25));
}

void DocumentView::fitToWidth() { ui->pdfView->setZoomMode(QPdfView::ZoomMode::FitToWidth); }

void DocumentView::openExternally()
{
    // The desktop picks its viewer (or runs a program) by the file name: only document types
    // go, each under its own fixed suffix.
    const QString suffix = ScratchFiles::externalSuffix(m_type);
    if (suffix.isEmpty()) {
        LOG(QStringLiteral("DocumentView: a document of this type is not handed to the desktop"));
        return;
    }
    // The scratch file is reused when its suffix already matches. Otherwise, as for a PDF whose
    // scratch path is empty, the bytes are written afresh under the external suffix. A write
    // failure is logged and nothing is opened.
    QString path = m_scratchPath;
    if (path.isEmpty() || QFileInfo(path).suffix() != suffix) {
        path = ScratchFiles::externalPath(suffix);
        if (!ScratchFiles::write(path, m_content)) {
            LOG(QStringLiteral("FAILED to write document for the desktop viewer: %1"), path);
            return;
        }
    }
    // A false result from openUrl is only logged; the user sees no message.
    if (!QDesktopServices::openUrl(QUrl::fromLocalFile(path)))
        LOG(QStringLiteral("DocumentView: no desktop viewer opened %1"), path);
}

void DocumentView::positionLoading()
{
    // Centred at its size hint. Example: a 748-wide view and a 40-wide hint give x = (748 − 40) /
    // 2 = 354.
    const QSize s = m_loading->sizeHint();
    m_loading->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

void DocumentView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Keeps the indicator centred when the view changes size, even while it is hidden.
    positionLoading();
}

}
