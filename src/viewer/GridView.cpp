#include "viewer/GridView.h"

#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/RecordButton.h"
#include "store/RecordStore.h"
#include "viewer/GridGeometry.h"
#include "viewer/ThumbImageView.h"
#include "ui_GridView.h"

#include <QScroller>

namespace lumora {

GridView::GridView(RecordStore &store, AlertPresenter &alerts, GridLoader::SpaceTest enoughSpace, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::GridView>()), m_store(store), m_alerts(alerts),
      m_loader(store, std::move(enoughSpace))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    setAccessibleName(tr("Thumbnail grid"));
    QScroller::grabGesture(ui->scrollView->viewport(), QScroller::TouchGesture);
    connect(ui->backButton, &QPushButton::clicked, this, &GridView::backRequested);
    connect(ui->stackButton, &RecordButton::clicked, this, [this] { emit stackRequested(ui->stackButton->sRecordId()); });

    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setAccessibleName(tr("Loading thumbnails"));
    m_loading->hide();

    connect(&m_loader, &GridLoader::cellBusy, this, [this](int k, bool busy) {
        if (ThumbImageView *cell = cellAt(k))
            cell->setBusy(busy);
    });
    connect(&m_loader, &GridLoader::thumbnailReady, this, [this](int k, const QImage &image) {
        if (ThumbImageView *cell = cellAt(k))
            cell->setThumbnail(image);
    });
    connect(&m_loader, &GridLoader::fetchFailed, this, [this](int k) {
        if (ThumbImageView *cell = cellAt(k))
            cell->showRetry(true);
    });
    connect(&m_loader, &GridLoader::noSpace, this, [this](int k) {
        if (ThumbImageView *cell = cellAt(k))
            cell->showRetry(true);
        raiseAlert(alert::NoFreeSpace);
    });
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
    m_loading->setGeometry(iOrientation == Orientation::Landscape ? QRect(495, 378, 37, 37) : QRect(366, 505, 37, 37));
    m_loading->raise();
}

void GridView::setOrientation(Orientation o)
{
    iOrientation = o;
    placeLoading();
}

void GridView::viewWillAppear()
{
    placeLoading();
    m_loading->show();
}

void GridView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    // After the first paint, so the panel is on screen before any work starts.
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
}

void GridView::setupThumbnails()
{
    clearCells();
    const GridGeometry geometry = GridGeometry::forOrientation(iOrientation);
    const int n = sSeries ? sSeries->numSeriesRelatedInstance().trimmed().toInt() : 0;
    if (n <= 0) {
        ui->gridContent->resize(geometry.contentWidth, 0);
        m_loader.start(nullptr);
        m_loading->hide();
        emit gridBuilt();
        return;
    }
    QWidget *content = ui->gridContent;
    content->resize(geometry.contentWidth, geometry.contentHeight(n));
    m_thumbViews.reserve(n);
    for (int k = 0; k < n; ++k) {
        auto *cell = new ThumbImageView(seriesID, k, n, content);
        cell->move(geometry.cellOrigin(k));
        connect(cell, &ThumbImageView::tapped, this, &GridView::thumbnailTapped);
        connect(cell, &ThumbImageView::retryRequested, &m_loader, &GridLoader::retry);
        cell->show();
        m_thumbViews.append(cell);
    }
    m_loader.start(sSeries);
    m_loading->hide();
    emit gridBuilt();
}

bool GridView::setupComplete() const { return m_loader.setupComplete(); }

void GridView::willRotateToInterfaceOrientation(Orientation o) { iOrientation = o; }

void GridView::didRotateFromInterfaceOrientation(Orientation)
{
    placeLoading();
    // Rebuilt for the new column count only when nothing is still on its way.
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
