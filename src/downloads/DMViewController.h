#pragma once
#include "downloads/DownloadManagerView.h"
#include "platform/Orientation.h"
#include "platform/RecordButton.h"
#include "store/Records.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QWidget>
#include <vector>

class QPushButton;

namespace lumora {

class QueueCell;
class RecordStore;
class RowList;

// The download manager panel: one row per queued series, in queue order. The first row is
// the series being downloaded; it carries the read-outs the queue writes into and the
// pause button of the whole queue. Every row has a cancel button.
class DMViewController : public QWidget, public PanelEvents, public DownloadManagerView {
    Q_OBJECT
public:
    explicit DMViewController(RecordStore &store, QWidget *parent = nullptr);

    // Rebuilds the rows from the queue entries; an entry whose series is gone has no row.
    void updateQueueTable() override;
    void removeSeries(const QString &seriesId) override;
    void setPause(bool paused) override;
    bool isPaused() const { return m_paused; }
    bool isLoaded() const { return m_isLoaded; }

    void setSeriesLine(const QString &text) override;
    void setActivityLine(const QString &text) override;
    void setImageProgress(double fraction) override;
    void setSeriesProgress(double fraction) override;

    // The first row's controls, or null.
    QLabel *progressLabel() const { return m_progressLabel; }
    QLabel *currentProgressLabel() const { return m_currentProgressLabel; }
    QProgressBar *currentProgress() const { return m_currentProgress; }
    QProgressBar *totalProgress() const { return m_totalProgress; }
    RecordButton *pauseButton() const { return m_pauseButton; }

    const std::vector<SeriesPtr> &seriesQueue() const { return m_seriesQueue; }
    // The scrolling column of rows, one QueueCell per queued series.
    RowList *queueTable() const { return m_table; }
    int rowCount() const;
    QueueCell *cell(int row) const;
    QLabel *label() const { return m_label; }
    QPushButton *closeButton() const { return m_close; }

    void viewWillDisappear() override { m_isLoaded = false; }

    // The rows and the header stop growing at this width and stay in the middle.
    static constexpr int MaxContentWidth = 1200;

signals:
    void pauseRequested();
    void cancelRequested(const QString &seriesId);
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;

private:
    void reloadTable();
    QueueCell *fillRow(int row);
    void forgetFirstRow();

    RecordStore &m_store;
    QLabel *m_title;
    QLabel *m_label;
    RowList *m_table;
    QPushButton *m_close;
    std::vector<SeriesPtr> m_seriesQueue;
    QPointer<QProgressBar> m_currentProgress;
    QPointer<QProgressBar> m_totalProgress;
    QPointer<QLabel> m_progressLabel;
    QPointer<QLabel> m_currentProgressLabel;
    QPointer<RecordButton> m_pauseButton;
    QPointer<QueueCell> m_firstRow;
    bool m_isLoaded = false;
    bool m_paused = false;
};

}
