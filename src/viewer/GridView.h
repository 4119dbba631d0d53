#pragma once
#include "platform/Orientation.h"
#include "store/Records.h"
#include "viewer/GridGeometry.h"
#include "viewer/GridLoader.h"

#include <QList>
#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QScrollArea;

namespace Ui {
class GridView;
}

namespace lumora {

class ActivityIndicator;
class AlertPresenter;
class RecordButton;
class RecordStore;
class ThumbImageView;

// The full-screen grid of every image of one series as 192 x 180 thumbnails, as many columns
// as the panel's width holds (4 at 768, 5 at 1024, 10 at 1920); a resize moves the cells to
// the new columns and keeps the first thumbnail seen on top. The cells appear at once; their pictures arrive as the
// GridLoader reads, makes or fetches them. A tapped cell asks for the stack viewer at its
// position; the bar's buttons go back to the series list or open the stack viewer.
class GridView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    GridView(RecordStore &store, AlertPresenter &alerts, GridLoader::SpaceTest enoughSpace, QWidget *parent = nullptr);
    ~GridView() override;

    void setSeriesID(const QString &seriesId) { seriesID = seriesId; }
    QString seriesId() const { return seriesID; }
    SeriesPtr series() const { return sSeries; }
    Orientation orientation() const { return iOrientation; }

    // Finds the series and builds the grid, after a network check when none of its images
    // is stored (alert 100 without network). Runs once the panel has first been painted.
    void viewDidAppear();
    // Builds every cell for the current orientation and starts the loader.
    void setupThumbnails();
    // Every image of the series has a thumbnail file.
    bool setupComplete() const;
    // The position of the first thumbnail of the top row shown.
    int firstVisiblePosition() const;
    // Scrolls the row holding `position` to the top.
    void showFromPosition(int position);
    const GridGeometry &gridGeometry() const { return m_geometry; }

    QList<ThumbImageView *> thumbViewsArray() const { return m_thumbViews; }
    ThumbImageView *cellAt(int position) const { return m_thumbViews.value(position); }
    QScrollArea *scrollView() const;
    QWidget *gridContent() const;
    QLabel *titleLabel() const;
    QPushButton *backButton() const;
    RecordButton *stackButton() const;
    ActivityIndicator *loading() const { return m_loading; }
    GridLoader &loader() { return m_loader; }

    // PanelEvents
    void setOrientation(Orientation o) override;
    void willRotateToInterfaceOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override;
    void viewWillAppear() override;
    void viewWillDisappear() override;

signals:
    void backRequested();
    void stackRequested(const QString &seriesId);
    void thumbnailTapped(const QString &seriesId, int position);
    // Every cell has been placed; the pictures may still be on their way.
    void gridBuilt();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void placeLoading();
    void raiseAlert(int code);
    // Cells [from, to) for the build `generation`; the rest follow from the event loop.
    void makeCells(quint64 generation, int from);
    ThumbImageView *updatedCell(int position);
    void clearCells();

    std::unique_ptr<Ui::GridView> ui;
    RecordStore &m_store;
    AlertPresenter &m_alerts;
    GridLoader m_loader;
    QString seriesID;
    SeriesPtr sSeries;
    Orientation iOrientation = Orientation::Portrait;
    GridGeometry m_geometry = GridGeometry::forOrientation(Orientation::Portrait);
    QList<ThumbImageView *> m_thumbViews;
    // What each position shows, kept for cells not made yet.
    struct CellState {
        QImage image;
        QString placeholder;   // why the image cannot be shown
        bool busy = false;
        bool retry = false;
    };
    std::vector<CellState> m_cellStates;
    quint64 m_build = 0;
    ActivityIndicator *m_loading;
    bool m_appeared = false;
    bool m_raisedAlert = false;
    // Reasons already alerted: a series of undecodable images alerts once, not per cell.
    QStringList m_alertedFailures;
};

}
