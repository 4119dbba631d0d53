#pragma once
#include <QString>

namespace lumora {

// What the download queue writes into the download manager panel while it is shown: the
// first row's read-outs and pause button, and the list of rows.
class DownloadManagerView {
public:
    virtual ~DownloadManagerView() = default;
    virtual void setSeriesLine(const QString &text) = 0;     // progressLabel
    virtual void setActivityLine(const QString &text) = 0;   // currentProgressLabel
    virtual void setImageProgress(double fraction) = 0;      // currentProgress
    virtual void setSeriesProgress(double fraction) = 0;     // totalProgress
    // The pause button shows the resume pictures while paused, else the pause pictures.
    virtual void setPause(bool paused) = 0;
    virtual void updateQueueTable() = 0;
    // Takes the series out of the list and clears its isDownloading flag.
    virtual void removeSeries(const QString &seriesId) = 0;
};

}
