#include "viewer/GridView.h"

#include "dicom/iiDcmSlice.h"
#include "downloads/ImageFetch.h"
#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/ElidedLabel.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/RecordButton.h"
#include "store/RecordStore.h"
#include "viewer/GridGeometry.h"
#include "viewer/ThumbImageView.h"
#include "ui_GridView.h"

#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <utility>

namespace lumora {

GridView::GridView(RecordStore &store, AlertPresenter &alerts, GridLoader::SpaceTest enoughSpace, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::GridView>()), m_store(store), m_alerts(alerts),
      m_loader(store, std::move(enoughSpace))
{
    ui->setupUi(this);
    // The dark background comes from the palette: a style sheet here would reach every cell
    // and make a thousand of them slow to create.
    QPalette dark = palette();
    dark.setColor(QPalette::Window, QColor(0x0b, 0x15, 0x20));
    setPalette(dark);
    setAutoFillBackground(true);
    ui->scrollView->viewport()->setPalette(dark);
    ui->scrollView->viewport()->setAutoFillBackground(true);
    ui->gridContent->setPalette(dark);
    ui->gridContent->setAutoFillBackground(true);
    setAccessibleName(tr("Thumbnail grid"));
    QScroller::grabGesture(ui->scrollView->viewport(), QScroller::TouchGesture);
    connect(ui->backButton, &QPushButton::clicked, this, &GridView::backRequested);
    connect(ui->stackButton, &RecordButton::clicked, this, [this] { emit stackRequested(ui->stackButton->sRecordId()); });

    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setAccessibleName(tr("Loading thumbnails"));
    m_loading->hide();

    connect(&m_loader, &GridLoader::cellBusy, this, [this](int k, bool busy) {
        if (k >= 0 && size_t(k) < m_cellStates.size())
            m_cellStates[size_t(k)].busy = busy;
        if (busy && k >= 0 && size_t(k) < m_cellStates.size())
            m_cellStates[size_t(k)].retry = false;
        updatedCell(k);
    });
    connect(&m_loader, &GridLoader::thumbnailReady, this, [this](int k, const QImage &image) {
        if (ThumbImageView *cell = cellAt(k))
            cell->setThumbnail(image);
        else if (k >= 0 && size_t(k) < m_cellStates.size())
            m_cellStates[size_t(k)].image = image;   // until its cell is made
    });
    connect(&m_loader, &GridLoader::thumbnailFailed, this, [this](int k, const QString &reason) {
        if (ThumbImageView *cell = cellAt(k))
            cell->setPlaceholder(reason);
        else if (k >= 0 && size_t(k) < m_cellStates.size())
            m_cellStates[size_t(k)].placeholder = reason;
        if (!m_alertedFailures.contains(reason)) {
            m_alertedFailures << reason;
            iiDcmSlice::alertFailure(reason);
        }
    });
    auto failed = [this](int k) {
        if (k >= 0 && size_t(k) < m_cellStates.size())
            m_cellStates[size_t(k)].retry = true;
        updatedCell(k);
    };
    connect(&m_loader, &GridLoader::fetchFailed, this, failed);
    connect(&m_loader, &GridLoader::noSpace, this, [this, failed](int k) {
        failed(k);
        raiseAlert(alert::NoFreeSpace);
    });
}

ThumbImageView *GridView::updatedCell(int position)
{
    ThumbImageView *cell = cellAt(position);
    if (cell) {
        const CellState &state = m_cellStates[size_t(position)];
        cell->setBusy(state.busy);
        cell->showRetry(state.retry);
    }
    return cell;
}

GridView::~GridView() { Reachability::dropProbe(this); }

QScrollArea *GridView::scrollView() const { return ui->scrollView; }
QWidget *GridView::gridContent() const { return ui->gridContent; }
QLabel *GridView::titleLabel() const { return ui->titleLabel; }
QPushButton *GridView::backButton() const { return ui->backButton; }
RecordButton *GridView::stackButton() const { return ui->stackButton; }

void GridView::raiseAlert(int code)
{
    // One alert at a time: a request while another is shown is dropped by the presenter.
    if (m_alerts.alertShown())
        return;
    m_alerts.showAlert(code);
    m_raisedAlert = true;
}

void GridView::placeLoading()
{
    // In the middle of the panel, over the grid.
    m_loading->resize(37, 37);
    m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
    m_loading->raise();
}

int GridView::firstVisiblePosition() const
{
    return m_geometry.firstPositionAt(ui->scrollView->verticalScrollBar()->value());
}

void GridView::showFromPosition(int position)
{
    const int row = qMax(0, position) / m_geometry.columns;
    ui->scrollView->verticalScrollBar()->setValue(row * GridGeometry::CellHeight);
}

void GridView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeLoading();
    const GridGeometry now = GridGeometry::forSize(size());
    if (now == m_geometry)
        return;
    // The cells move to the new columns; the row of the first thumbnail seen stays on top.
    const int first = firstVisiblePosition();
    m_geometry = now;
    if (m_cellStates.empty())
        return;
    ui->gridContent->resize(m_geometry.contentWidth, m_geometry.contentHeight(int(m_cellStates.size())));
    for (ThumbImageView *cell : std::as_const(m_thumbViews))
        cell->move(m_geometry.cellOrigin(cell->position()));
    showFromPosition(first);
}

void GridView::setOrientation(Orientation o) { iOrientation = o; }

void GridView::viewWillAppear()
{
    placeLoading();
    m_loading->show();
}

void GridView::paintEvent(QPaintEvent *event)
{
    QWidget::paintEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    // The panel is on screen (bar, indicator) before any cell is made.
    QMetaObject::invokeMethod(this, &GridView::viewDidAppear, Qt::QueuedConnection);
}

void GridView::viewDidAppear()
{
    sSeries = m_store.getCurrentSeries(seriesID);
    ui->stackButton->setSRecordId(seriesID);
    if (!sSeries) {
        LOG(QStringLiteral("GridView - no series %1"), seriesID);
        m_loading->hide();
        return;
    }
    ui->titleLabel->setText(QStringLiteral("%1 (%2)").arg(sSeries->seriesDesc(), sSeries->modality()));
    if (sSeries->instanceCount() > 0) {
        setupThumbnails();
        return;
    }
    // Nothing stored: every image must come from the server.
    Reachability::probeOnce(Reachability::publicHost(), this, [this](Reachability::Status status) {
        if (Reachability::isReachable(status)) {
            setupThumbnails();
            return;
        }
        LOG(Reachability::describe(status));
        m_loading->hide();
        raiseAlert(alert::NoInternet);
    });
}

void GridView::clearCells()
{
    for (ThumbImageView *cell : std::as_const(m_thumbViews))
        delete cell;
    m_thumbViews.clear();
    m_cellStates.clear();
}

void GridView::setupThumbnails()
{
    ++m_build;
    const int first = firstVisiblePosition();
    clearCells();
    m_geometry = GridGeometry::forSize(size());
    const GridGeometry &geometry = m_geometry;
    // The count from the server, bounded: it decides how many cells are made.
    const int n = sSeries ? ImageFetch::imageCount(*sSeries) : 0;
    if (n <= 0) {
        ui->gridContent->resize(geometry.contentWidth, 0);
        m_loader.start(nullptr);
        m_loading->hide();
        emit gridBuilt();
        return;
    }
    ui->gridContent->resize(geometry.contentWidth, geometry.contentHeight(n));
    m_cellStates.resize(size_t(n));
    m_thumbViews.reserve(n);
    // The loader's first reports queue behind the first cells, which cover the first pages.
    m_loader.start(sSeries);
    makeCells(m_build, 0);
    showFromPosition(first);
    m_loading->hide();
}

void GridView::makeCells(quint64 build, int from)
{
    // Two pages at once, then a batch per turn of the event loop, so a series of a thousand
    // images shows its first page without waiting for its last cell.
    constexpr int FirstCells = 40;
    constexpr int CellsPerTurn = 100;
    if (build != m_build)
        return;
    const int n = int(m_cellStates.size());
    const int to = qMin(n, from + (from == 0 ? FirstCells : CellsPerTurn));
    for (int k = from; k < to; ++k) {
        auto *cell = new ThumbImageView(seriesID, k, n, ui->gridContent);
        cell->move(m_geometry.cellOrigin(k));
        connect(cell, &ThumbImageView::tapped, this, &GridView::thumbnailTapped);
        connect(cell, &ThumbImageView::retryRequested, &m_loader, &GridLoader::retry);
        m_thumbViews.append(cell);
        CellState &state = m_cellStates[size_t(k)];
        if (!state.image.isNull())
            cell->setThumbnail(std::exchange(state.image, QImage()));
        else if (!state.placeholder.isEmpty())
            cell->setPlaceholder(state.placeholder);
        updatedCell(k);
        cell->show();
    }
    if (to < n)
        QMetaObject::invokeMethod(this, [this, build, to] { makeCells(build, to); }, Qt::QueuedConnection);
    else
        emit gridBuilt();
}

bool GridView::setupComplete() const { return m_loader.setupComplete(); }

void GridView::willRotateToInterfaceOrientation(Orientation o) { iOrientation = o; }

void GridView::didRotateFromInterfaceOrientation(Orientation)
{
    // The resize has already moved the cells; when nothing is still on its way they are made
    // afresh, as after any turn.
    if (sSeries && setupComplete())
        setupThumbnails();
}

void GridView::viewWillDisappear()
{
    if (m_raisedAlert && m_alerts.alertShown())
        m_alerts.closeAlert();
    m_raisedAlert = false;
    Reachability::dropProbe(this);
}

}
