#pragma once
#include <QWidget>

class QLabel;
class QProgressBar;

namespace lumora {

class ElidedLabel;
class RecordButton;

// One row of the download manager: a queued series with its picture, its series and
// activity lines, its image and series bars, and the pause and cancel buttons (record
// buttons carrying the series id and the row number).
class QueueCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int RowHeight = 118;

    explicit QueueCell(QWidget *parent = nullptr);

    // A long description ends in an ellipsis, the whole of it in the tooltip.
    ElidedLabel *seriesDescLabel() const { return m_seriesDesc; }
    QLabel *totalProgressLabel() const { return m_totalLabel; }
    QLabel *currentProgressLabel() const { return m_currentLabel; }
    QLabel *thumbnail() const { return m_thumbnail; }
    QProgressBar *currentDownload() const { return m_currentBar; }
    QProgressBar *totalDownload() const { return m_totalBar; }
    RecordButton *pauseButton() const { return m_pause; }
    RecordButton *cancelButton() const { return m_cancel; }

    // The pause button's pictures: resume while the queue is paused, else pause.
    void showPaused(bool paused);
    // Only the first row's pause button works; the others are shown faded.
    void setPauseEnabled(bool enabled);
    // The row's accessible name: the series and both lines.
    void updateAccessibleText();

private:
    QLabel *m_thumbnail;
    ElidedLabel *m_seriesDesc;
    QLabel *m_totalLabel;
    QLabel *m_currentLabel;
    QProgressBar *m_totalBar;
    QProgressBar *m_currentBar;
    RecordButton *m_pause;
    RecordButton *m_cancel;
};

}
