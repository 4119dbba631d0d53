/*
 * The split container of the records screen. It pairs a master column (a navigation stack over a
 * footer whose About and Support buttons only re-emit signals) with a detail navigation stack that
 * shows an empty picture when nothing is pushed. Record cells go to the sources role, and cells
 * that are not studies open a document in a popover. A document whose content is stored is shown
 * at once; otherwise its content is fetched through `m_documentConnection`, saved to the store and
 * then shown. `m_document` is the document last looked up, `m_fetching` is the one whose fetch
 * runs, and `m_popover` is the open popover, cleared when it is dismissed.
 */
#include "app/MasterDetailSplitController.h"

#include "app/NavigationStack.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/Popover.h"
#include "platform/RecordButton.h"
#include "records/ContentFetch.h"
#include "records/DocumentView.h"
#include "records/ScratchFiles.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordStore.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

// The fetcher is parented to this widget, so it is deleted with the container. Its two results are
// connected once, further down, and serve every document fetch.
MasterDetailSplitController::MasterDetailSplitController(RecordStore *store, const MasterRootFactory &masterRoot,
                                                         QWidget *parent)
    : QWidget(parent), m_store(store), m_documentConnection(new ContentFetch(this))
{
    setObjectName(QStringLiteral("MasterDetailSplitController"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#MasterDetailSplitController { background: #142739; }"));

    auto *left = new QWidget(this);
    m_masterColumn = left;
    left->setObjectName(QStringLiteral("masterColumn"));
    // At construction width() is still the default size. resizeEvent sets the real column width
    // once the container is laid out.
    left->setFixedWidth(masterWidthFor(width()));
    left->setAttribute(Qt::WA_StyledBackground);
    left->setStyleSheet(QStringLiteral("#masterColumn { background: #e9eef4; }"));
    m_master = new NavigationStack(left);
    m_master->setObjectName(QStringLiteral("master"));

    // A slim footer that reaches the about and support panels from the records screen.
    auto *footer = new QWidget(left);
    footer->setObjectName(QStringLiteral("masterFooter"));
    footer->setAttribute(Qt::WA_StyledBackground);
    footer->setMinimumHeight(44);
    footer->setStyleSheet(QStringLiteral(
        "#masterFooter { background: #1f3b57; }"
        "QPushButton { color: white; background: transparent; border: none; font-size: 10.5pt; padding: 6px 10px; }"
        " QPushButton:pressed { color: #8fd6cd; }"));
    auto *footerLayout = new QHBoxLayout(footer);
    footerLayout->setContentsMargins(8, 0, 8, 0);
    auto *about = new QPushButton(tr("About"), footer);
    about->setObjectName(QStringLiteral("aboutButton"));
    auto *support = new QPushButton(tr("Support"), footer);
    support->setObjectName(QStringLiteral("supportButton"));
    footerLayout->addWidget(about);
    footerLayout->addStretch(1);
    footerLayout->addWidget(support);
    connect(about, &QPushButton::clicked, this, &MasterDetailSplitController::aboutRequested);
    connect(support, &QPushButton::clicked, this, &MasterDetailSplitController::supportRequested);

    auto *leftLayout = new QVBoxLayout(left);
    leftLayout->setContentsMargins(0, 0, 0, 0);
    leftLayout->setSpacing(0);
    leftLayout->addWidget(m_master, 1);
    leftLayout->addWidget(footer);

    m_detail = new NavigationStack(this);
    m_detail->setObjectName(QStringLiteral("detail"));
    auto *empty = new QWidget;
    empty->setObjectName(QStringLiteral("emptyDetail"));
    empty->setAttribute(Qt::WA_StyledBackground);
    empty->setStyleSheet(QStringLiteral("#emptyDetail { background: #f6f8fb; }"));
    auto *emptyLayout = new QVBoxLayout(empty);
    auto *picture = new QLabel(empty);
    m_emptyImage = picture;
    picture->setObjectName(QStringLiteral("emptyImage"));
    Pictures::show(picture, QStringLiteral("background-detail-empty.png"));
    // The full-size pixmap is kept so that resizeEvent always scales from the original, never from
    // an already shrunk copy.
    m_emptyPicture = picture->pixmap();
    // Shrunk to a narrow detail side in resizeEvent, rather than widening it.
    picture->setMinimumSize(1, 1);
    picture->setAlignment(Qt::AlignCenter);
    emptyLayout->addWidget(picture, 0, Qt::AlignCenter);
    m_detail->setEmptyView(empty);

    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    layout->addWidget(left);
    layout->addWidget(m_detail, 1);

    // The point the document popover is presented from (placed in resizeEvent).
    m_documentAnchor = new QWidget(this);
    m_documentAnchor->setObjectName(QStringLiteral("documentAnchor"));
    m_documentAnchor->setProperty("lumoraOverlay", true);
    m_documentAnchor->setAttribute(Qt::WA_TransparentForMouseEvents);
    connect(m_documentConnection, &ContentFetch::fetched, this, &MasterDetailSplitController::onDocumentFetched);
    connect(m_documentConnection, &ContentFetch::failed, this, &MasterDetailSplitController::onDocumentFailed);

    connect(m_master, &NavigationStack::backRequested, this, &MasterDetailSplitController::onRecordsViewBack);
    // Back in the detail stack simply pops it. Back in the master stack goes through
    // onRecordsViewBack, which first clears the sources' record count.
    connect(m_detail, &NavigationStack::backRequested, m_detail, &NavigationStack::pop);

    // Without a factory the plain placeholder is used. A factory that returns null leaves the
    // master stack empty.
    QWidget *root = (masterRoot ? masterRoot : makeRecordSourcesPlaceholder)(*this);
    if (root) {
        root->setWindowTitle(QStringLiteral(" "));
        pushToMasterController(root);
    }
    // setOrientation does nothing here; the call has no effect on layout.
    setOrientation(Orientation::Portrait);
}

QWidget *MasterDetailSplitController::makeRecordSourcesPlaceholder(MasterDetailSplitController &)
{
    auto *w = new QWidget;
    w->setObjectName(QStringLiteral("RecordSourcesPlaceholder"));
    w->setAttribute(Qt::WA_StyledBackground);
    w->setStyleSheet(QStringLiteral("#RecordSourcesPlaceholder { background: #e9eef4; }"
                                    "QLabel { font-family: 'DejaVu Sans'; }"));
    auto *layout = new QVBoxLayout(w);
    layout->setContentsMargins(16, 18, 16, 16);
    auto *heading = new QLabel(QObject::tr("RECORD SOURCES"), w);
    heading->setStyleSheet(QStringLiteral("color: #5b6b7c; font-size: 10pt; font-weight: bold;"));
    layout->addWidget(heading);
    layout->addStretch(1);
    return w;
}

QWidget *MasterDetailSplitController::masterViewController() const { return m_master->visibleViewController(); }
QWidget *MasterDetailSplitController::visibleViewController() const { return m_detail->visibleViewController(); }
QWidget *MasterDetailSplitController::masterRoot() const { return m_master->rootViewController(); }

void MasterDetailSplitController::pushToMasterController(QWidget *panel) { m_master->push(panel); }
void MasterDetailSplitController::popMasterController() { m_master->pop(); }
void MasterDetailSplitController::pushToDetailController(QWidget *panel) { m_detail->push(panel); }

void MasterDetailSplitController::refreshMasterController()
{
    if (SourcesRole *sources = sourcesRole())
        sources->refreshAccounts();
}

void MasterDetailSplitController::onRecordsViewBack()
{
    if (SourcesRole *sources = sourcesRole())
        sources->clearNumRecords();
    popMasterController();
}

void MasterDetailSplitController::onRecordCell(RecordButton *button)
{
    if (SourcesRole *sources = sourcesRole()) {
        sources->clearSeriesView();
        sources->onRecordCell(button);
    }
    // Study cells stop at the sources role. Any other cell opens the document named by its record
    // id. A null button still reaches the sources role but opens nothing.
    if (button && !button->property("bStudy").toBool())
        openDocument(button->sRecordId());
}

// ---------------------------------------------------------------- document popover

DocumentView *MasterDetailSplitController::documentView() const
{
    // Null when no popover is open or when its content is not a DocumentView.
    return m_popover ? qobject_cast<DocumentView *>(m_popover->content()) : nullptr;
}

bool MasterDetailSplitController::isFetchingDocument() const { return m_documentConnection->isRunning(); }

// If saveDocument finds no document for the id, nothing opens. Stored content is shown directly;
// missing content goes to onDocumentOnline, which fetches it.
void MasterDetailSplitController::openDocument(const QString &documentId)
{
    saveDocument(documentId);
    if (!m_document)
        return;
    if (!m_document->hasContent())
        onDocumentOnline();
    else
        onDocument(documentId);
}

void MasterDetailSplitController::saveDocument(const QString &documentId)
{
    // Both are cleared first, so a failed lookup leaves neither the previous document nor its
    // patient behind.
    m_document = nullptr;
    m_patient = nullptr;
    if (!m_store)
        return;
    // The loop does not stop at the first match, so when ids repeat the last matching document
    // wins.
    for (const DocumentPtr &document : m_store->documents())
        if (document->documentId() == documentId)
            m_document = document;
    if (!m_document) {
        LOG(QStringLiteral("saveDocument - no Document %1"), documentId);
        return;
    }
    m_patient = m_document->owner();
    LOG(QStringLiteral("saveDocument - Document already exists"));
}

DocumentView *MasterDetailSplitController::presentDocumentPopover()
{
    auto *view = new DocumentView;
    view->setObjectName(QStringLiteral("DocumentView"));
    auto *popover = new Popover(view, documentPopoverSize(), this);
    popover->setAccessibleName(tr("Document"));
    m_popover = popover;
    // Dismissed by a tap outside it: dropped.
    connect(popover, &Popover::dismissed, this, [this, popover] {
        if (m_popover == popover)
            m_popover = nullptr;
        popover->deleteLater();
    });
    popover->presentFrom(m_documentAnchor);
    return view;
}

void MasterDetailSplitController::onDocument(const QString &documentId)
{
    // This acts as a toggle. When a popover is already open, the call only dismisses it and shows
    // no document.
    if (m_popover) {
        m_popover->dismiss();
        return;
    }
    if (!m_store)
        return;
    DocumentPtr document;
    for (const DocumentPtr &d : m_store->documents())
        if (d->documentId() == documentId)
            document = d;
    if (!document) {
        LOG(QStringLiteral("MasterDetailSplitController onDocument - unable to fetch Documents"));
        return;
    }
    DocumentView *view = presentDocumentPopover();
    // A false result means the content could not be written to the scratch file for its type. This
    // is only logged; the popover stays open.
    if (!view->loadDocument(document->title(), document->type(), document->content()))
        LOG(QStringLiteral("FAILED to write doc.content to TEMP folder: %1"), ScratchFiles::documentPath(document->type()));
}

void MasterDetailSplitController::onDocumentOnline()
{
    // Same toggle as onDocument: an open popover is dismissed instead of starting a fetch.
    if (m_popover) {
        m_popover->dismiss();
        return;
    }
    if (!m_document || !m_store)
        return;
    // Content that arrived since the lookup is shown from the store without fetching.
    if (m_document->hasContent()) {
        onDocument(m_document->documentId());
        return;
    }
    // `m_fetching` ties the coming reply to this document. The popover shows its loading state
    // before the request goes out.
    m_fetching = m_document;
    presentDocumentPopover()->startLoading();
    const AccountPtr account = m_store->getAccountForID(m_document->source());
    // When no account matches the document's source, an empty server string is passed to build the
    // URL. Credentials come from the store for the same source.
    m_documentConnection->loadURL(Endpoints::documentURL(account ? account->server() : QString(), m_document->documentId()),
                                  fetch::accountCredentials(*m_store, m_document->source()));
}

void MasterDetailSplitController::onDocumentFetched(const QByteArray &bytes)
{
    // std::exchange clears `m_fetching`, so a later reply finds null and returns here. A document
    // deleted meanwhile is neither saved nor shown.
    const DocumentPtr document = std::exchange(m_fetching, nullptr);
    if (!document || document->isDeleted())
        return;
    if (!document->hasContent()) {
        // A null reply body is stored as an empty, non-null array.
        document->setContent(bytes.isNull() ? QByteArray("") : bytes);
        if (m_store->saveOrLog(QStringLiteral("Document")))
            LOG(QStringLiteral("saved Document: %1"), document->documentId());
    }
    // Dismissed meanwhile: the document is kept for next time, but not shown.
    DocumentView *view = documentView();
    // The content is shown only if the popover is still open and `m_document` is still the fetched
    // document. An openDocument call for another id during the fetch changes `m_document`, so that
    // content is saved but not shown.
    if (view && document == m_document && !view->loadDocument(document->title(), document->type(), document->content()))
        LOG(QStringLiteral("FAILED to write dDocument.content to TEMP folder: %1"), ScratchFiles::documentPath(document->type()));
}

void MasterDetailSplitController::onDocumentFailed(const TransferError &error)
{
    // The pending document is cleared even on failure. It may already be null, in which case the
    // log shows an empty id.
    const DocumentPtr document = std::exchange(m_fetching, nullptr);
    LOG(QStringLiteral("Document %1 not fetched: %2 %3"), document ? document->documentId() : QString(),
        QString::number(error.code), error.description);
    if (m_popover)
        m_popover->dismiss();
    // Without an alert presenter the failure is only logged. The alert code depends on the error
    // and on whether the document's source is a demo account.
    if (m_alerts)
        m_alerts->showAlert(fetch::alertForFailure(error, document && fetch::isDemoAccount(document->source())));
}

int MasterDetailSplitController::masterWidthFor(int width)
{
    // A third of the width, clamped to the bounds. For example, a width of 900 gives 300 when 300
    // lies between MinMasterWidth and MaxMasterWidth.
    return qBound(MinMasterWidth, width / 3, MaxMasterWidth);
}

QSize MasterDetailSplitController::documentPopoverSize() const
{
    // The popover is square. Its side is the smaller dimension less a margin on each side, clamped
    // between 200 and DocumentPopoverSize, so a very small container still gets a 200 side.
    const int room = qMin(width(), height()) - 2 * DocumentPopoverMargin;
    const int side = qBound(200, room, DocumentPopoverSize);
    return {side, side};
}

void MasterDetailSplitController::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    m_masterColumn->setFixedWidth(masterWidthFor(width()));
    const qreal ratio = m_emptyPicture.devicePixelRatio();
    // The room left for the picture is the detail width less 24 on each side, never below 1.
    const int room = qMax(1, width() - masterWidthFor(width()) - 2 * 24);
    // The picture's logical width (device pixels divided by the ratio) is compared with the room.
    // A null picture is set as it is.
    if (m_emptyPicture.isNull() || m_emptyPicture.width() / ratio <= room) {
        m_emptyImage->setPixmap(m_emptyPicture);
    } else {
        // The picture is scaled in device pixels and the ratio is then restored. For example, with
        // ratio 2 and room 300 it becomes 600 pixels wide and displays 300 wide.
        QPixmap smaller = m_emptyPicture.scaledToWidth(qRound(room * ratio), Qt::SmoothTransformation);
        smaller.setDevicePixelRatio(ratio);
        m_emptyImage->setPixmap(smaller);
    }
    // The popover hangs under its anchor, centred on it, 5 points lower: so placed, the
    // anchor centres the popover in the container.
    const int side = documentPopoverSize().height();
    // The anchor is a 1×1 point at the horizontal centre. Its y is the top of a centred popover
    // less 5, clamped at 0. For example, height 1000 and side 600 give y 195.
    m_documentAnchor->setGeometry(width() / 2, qMax(0, (height() - side) / 2 - 5), 1, 1);
}

// The main controller sizes the split container with the window.
void MasterDetailSplitController::setOrientation(Orientation) {}

void MasterDetailSplitController::willRotateToInterfaceOrientation(Orientation o)
{
    // Only a master root that implements PanelEvents hears of the rotation. Nothing in the detail
    // stack is told.
    if (auto *events = dynamic_cast<PanelEvents *>(masterRoot()))
        events->willRotateToInterfaceOrientation(o);
}

void MasterDetailSplitController::didRotateFromInterfaceOrientation(Orientation o)
{
    if (auto *events = dynamic_cast<PanelEvents *>(masterRoot()))
        events->didRotateFromInterfaceOrientation(o);
}

}
