#include "records/SeriesCell.h"

#include "platform/ActivityIndicator.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "records/SeriesList.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFileInfo>
#include <QLabel>
#include <QPixmap>

namespace lumora {

namespace {

constexpr int kThumb = 96;
constexpr int kTextLeft = 12 + kThumb + 14;

QLabel *label(QWidget *parent, const char *name, const char *css)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QString::fromLatin1(css));
    return l;
}

RecordButton *textButton(QWidget *parent, const char *name, const QString &text, const QString &accessibleName)
{
    auto *b = new RecordButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAccessibleName(accessibleName);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: #e8edf2; background: #33404f; border: 1px solid #4b5c70; border-radius: 6px;"
        " font-size: 13px; padding: 0 10px; }"
        "QPushButton:pressed { background: #4b5c70; }"));
    return b;
}

QString downloadAccessibleName(SeriesList::DownloadState state)
{
    switch (state) {
    case SeriesList::DownloadState::Paused: return QStringLiteral("Download paused");
    case SeriesList::DownloadState::InProgress: return QStringLiteral("Downloading");
    case SeriesList::DownloadState::Complete: return QStringLiteral("Downloaded");
    case SeriesList::DownloadState::Download: break;
    }
    return QStringLiteral("Download series");
}

}

SeriesCell::SeriesCell(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("SeriesCell"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#SeriesCell { background: #232b35; border-bottom: 1px solid #313c49; }"));
    setFixedHeight(kHeight);
    setMinimumWidth(400);
    m_thumbnail = label(this, "thumbnail", "background: black; border: 1px solid #3a4654;");
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_thumbnail->setAccessibleName(QStringLiteral("Series thumbnail"));
    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->hide();
    m_seriesDescLabel = label(this, "seriesDescLabel", "color: white; font-size: 15px; font-weight: bold;");
    m_bodyPartsLabel = label(this, "bodyPartsLabel", "color: #b8c4d0; font-size: 13px;");
    m_seriesNumLabel = label(this, "seriesNumLabel", "color: #b8c4d0; font-size: 13px;");
    m_numSeriesRelLabel = label(this, "numSeriesRelLabel", "color: #b8c4d0; font-size: 13px;");
    m_modalityLabel = label(this, "modalityLabel", "color: #b8c4d0; font-size: 13px;");
    m_indicatorCircleImage = label(this, "indicatorCircleImage", "");
    const QString captions[] = {tr("Body part"), tr("Series"), tr("Images"), tr("Modality")};
    for (int i = 0; i < 4; ++i) {
        m_captions[i] = label(this, "caption", "color: #7f8d9c; font-size: 12px;");
        m_captions[i]->setText(captions[i]);
    }
    m_stackButton = textButton(this, "stackButton", tr("Stack"), tr("Open in stack viewer"));
    m_gridButton = textButton(this, "gridButton", tr("Grid"), tr("Open in grid"));
    m_downloadButton = new RecordButton(this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_downloadButton->setFlat(true);
    m_downloadButton->setCursor(Qt::PointingHandCursor);
    m_downloadButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_downloading = new ActivityIndicator(this);
    m_downloading->setObjectName(QStringLiteral("downloading"));
    m_downloading->hide();
    m_downloading->setAttribute(Qt::WA_TransparentForMouseEvents);
    resize(448, kHeight);
    layoutRow();
}

void SeriesCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    layoutRow();
}

void SeriesCell::layoutRow()
{
    const int w = width();
    m_thumbnail->setGeometry(12, (kHeight - kThumb) / 2, kThumb, kThumb);
    m_loading->setGeometry(12 + (kThumb - 37) / 2, (kHeight - 37) / 2, 37, 37);
    const int right = w - 12;
    m_downloadButton->setGeometry(right - 44, 12, 44, 44);
    m_downloading->setGeometry(right - 44 + 3, 12 + 3, 38, 38);
    m_indicatorCircleImage->setGeometry(right - 44 - 26, 26, 16, 16);
    m_gridButton->setGeometry(right - 64, kHeight - 44, 64, 32);
    m_stackButton->setGeometry(right - 64 - 8 - 64, kHeight - 44, 64, 32);
    const int textWidth = qMax(80, right - 44 - 34 - kTextLeft);
    m_seriesDescLabel->setGeometry(kTextLeft, 10, textWidth, 22);
    // Facts under the description: a caption, then the value.
    const int valueLeft = kTextLeft + 74;
    const int valueWidth = qMax(40, right - 136 - 8 - valueLeft);
    QLabel *const values[] = {m_bodyPartsLabel, m_seriesNumLabel, m_numSeriesRelLabel, m_modalityLabel};
    for (int i = 0; i < 4; ++i) {
        const int y = 38 + i * 19;
        m_captions[i]->setGeometry(kTextLeft, y, 72, 18);
        values[i]->setGeometry(valueLeft, y, valueWidth, 18);
    }
}

void SeriesCell::setSeries(const SeriesPtr &series, int row, const QString &studyID)
{
    m_seriesDescLabel->setText(SeriesList::descriptionFor(*series));
    m_bodyPartsLabel->setText(series->bodyParts());
    m_seriesNumLabel->setText(QString::number(series->seriesNumber()));
    m_numSeriesRelLabel->setText(series->numSeriesRelatedInstance());
    m_modalityLabel->setText(series->modality());
    const RecordIndicator indicator = SeriesList::indicatorFor(*series);
    Pictures::show(m_indicatorCircleImage, indicatorPicture(indicator));
    m_indicatorCircleImage->setAccessibleName(indicatorText(indicator));

    for (RecordButton *b : {m_stackButton, m_gridButton, m_downloadButton})
        b->setSRecordId(series->seriesId());
    m_downloadButton->setTag(row);

    const SeriesList::DownloadState state = SeriesList::downloadStateFor(*series);
    Pictures::show(m_downloadButton, SeriesList::downloadPicture(state));
    m_downloadButton->setIconSize(QSize(44, 44));
    m_downloadButton->setEnabled(state != SeriesList::DownloadState::Complete);
    m_downloadButton->setAccessibleName(downloadAccessibleName(state));
    m_downloading->setVisible(state == SeriesList::DownloadState::InProgress);
    layoutRow();

    // Assistive technology reads the row as its texts, and its state as the description.
    setAccessibleName(QStringLiteral("%1, %2, series %3, %4 images, %5")
                          .arg(m_seriesDescLabel->text(), series->bodyParts(), m_seriesNumLabel->text(),
                               series->numSeriesRelatedInstance(), series->modality()));
    setAccessibleDescription(indicatorText(indicator));

    if (!series->thumbnail().isEmpty()) {
        showThumbnailFile(series->thumbnail());
        return;
    }
    if (isFetching() && m_sSeries == series)
        return; // already on its way
    const StudyPtr study = series->owner();
    const AccountPtr account = study ? m_store.getAccountForID(study->source()) : nullptr;
    loadImageFromURL(Endpoints::seriesThumbnailURL(account ? account->server() : QString(), series->seriesId()),
                     RecordFiles::seriesThumbnailPath(studyID, series->seriesId()), series);
}

void SeriesCell::showThumbnailFile(const QString &relativePath)
{
    const QString path = RecordFiles::absolute(relativePath);
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    m_thumbnail->setPixmap(picture.isNull() ? picture
                                            : picture.scaled(kThumb - 2, kThumb - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    m_thumbnail->setProperty("thumbnailPath", picture.isNull() ? QString() : path);
}

bool SeriesCell::isFetching() const { return m_fetch && m_fetch->isRunning(); }

void SeriesCell::loadImageFromURL(const QString &url, const QString &imageName, const SeriesPtr &series)
{
    m_imageName = imageName;
    m_sSeries = series;
    m_loading->show();
    if (!m_fetch) {
        m_fetch = new ImageFetch(m_store, this);
        connect(m_fetch, &ImageFetch::result, this, &SeriesCell::thumbnailFetched);
    }
    // The study's account answers, as for the manifest.
    const StudyPtr study = series->owner();
    m_fetch->startThumbnail(url, study ? study->source() : QString(), series ? imageName : QString());
}

void SeriesCell::thumbnailFetched(const ImageFetch::Result &r)
{
    m_loading->hide();
    if (!r.picture.isNull()) {
        const QPixmap picture = QPixmap::fromImage(r.picture);
        m_thumbnail->setPixmap(picture.scaled(kThumb - 2, kThumb - 2, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    }
    if (r.outcome != ImageFetch::Outcome::Stored) {
        LOG(QStringLiteral("SeriesCell - connection didFailWithError: %1"), r.reason);
        return;
    }
    // An id that is not a plain path component is never written.
    if (r.path.isEmpty() || !m_sSeries)
        return;
    m_thumbnail->setProperty("thumbnailPath", r.path);
    m_sSeries->setThumbnail(m_imageName);
    m_store.saveOrLog(QStringLiteral("series"));
    emit thumbnailStored(m_sSeries->seriesId());
}

}
