#pragma once
#include "downloads/ImageFetch.h"
#include "platform/ElidedLabel.h"
#include "store/Records.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>

class QLabel;

namespace lumora {

class ActivityIndicator;
class RecordButton;
class RecordStore;

// One row of the series list (117 high, as wide as the list): the series thumbnail, its facts,
// its download state and the buttons that download it or open it in the stack viewer or the
// grid. The buttons are named after the series for assistive technology.
class SeriesCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 117;

    SeriesCell(RecordStore &store, QWidget *parent = nullptr);

    // Fills the row for `series` at `row`; `studyID` names the folder of its thumbnail.
    void setSeries(const SeriesPtr &series, int row, const QString &studyID);

    ElidedLabel *seriesDescLabel() const { return m_seriesDescLabel; }
    ElidedLabel *bodyPartsLabel() const { return m_bodyPartsLabel; }
    QLabel *seriesNumLabel() const { return m_seriesNumLabel; }
    QLabel *numSeriesRelLabel() const { return m_numSeriesRelLabel; }
    ElidedLabel *modalityLabel() const { return m_modalityLabel; }
    QLabel *thumbnail() const { return m_thumbnail; }
    QLabel *indicatorCircleImage() const { return m_indicatorCircleImage; }
    ActivityIndicator *downloading() const { return m_downloading; }
    ActivityIndicator *loading() const { return m_loading; }
    RecordButton *gridButton() const { return m_gridButton; }
    RecordButton *stackButton() const { return m_stackButton; }
    RecordButton *downloadButton() const { return m_downloadButton; }
    bool isFetching() const;

    // GET of the series thumbnail through ImageFetch; a picture that arrives is shown, stored
    // at `imageName` (relative to the documents folder) and becomes the series' thumbnail.
    void loadImageFromURL(const QString &url, const QString &imageName, const SeriesPtr &series);

signals:
    void thumbnailStored(const QString &seriesId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void setPicture(const QPixmap &picture);
    void showPicture();
    void showThumbnailFile(const QString &relativePath);
    void thumbnailFetched(const ImageFetch::Result &result);

    RecordStore &m_store;
    QLabel *m_thumbnail;
    ActivityIndicator *m_loading;
    ElidedLabel *m_seriesDescLabel;
    ElidedLabel *m_bodyPartsLabel;
    QLabel *m_seriesNumLabel;
    QLabel *m_numSeriesRelLabel;
    ElidedLabel *m_modalityLabel;
    QLabel *m_indicatorCircleImage;
    RecordButton *m_stackButton;
    RecordButton *m_gridButton;
    RecordButton *m_downloadButton;
    ActivityIndicator *m_downloading;
    QPointer<ImageFetch> m_fetch;
    QString m_imageName;
    SeriesPtr m_sSeries;
    QPixmap m_picture;
};

}
