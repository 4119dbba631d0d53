/*
 * Shows one series as a row: a thumbnail, its description and four captioned facts, a state
 * indicator, a download button, and buttons for the stack and grid viewers. setSeries fills the
 * texts, stamps every button with the series id, then either shows a stored thumbnail file or
 * starts a fetch through an ImageFetch that the cell creates once and keeps. thumbnailFetched
 * shows the fetched picture and, when it was stored, records its name on the series, saves the
 * store and emits thumbnailStored. The full-size picture is kept in m_picture, and showPicture
 * scales it again whenever the thumbnail's side changes.
 */
#include "records/SeriesCell.h"
#include "records/CellLabel.h"

#include "platform/ActivityIndicator.h"
#include "platform/ElidedLabel.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "records/SeriesList.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QVBoxLayout>

namespace lumora {

namespace {

// The thumbnail's side: smaller on a narrow row, so the name keeps some room.
constexpr int kThumb = 96;
// Used when the row is narrower than kNarrowRow pixels; wider rows keep the 96-pixel side.
constexpr int kSmallThumb = 64;
constexpr int kNarrowRow = 400;

// Makes a styled text button that carries a record id, used for the two viewer buttons.
RecordButton *textButton(QWidget *parent, const char *name, const QString &text)
{
    auto *b = new RecordButton(text, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(32);
    b->setStyleSheet(QStringLiteral(
        "QPushButton { color: #e8edf2; background: #33404f; border: 1px solid #4b5c70; border-radius: 6px;"
        " font-size: 10pt; padding: 0 12px; }"
        "QPushButton:pressed { background: #4b5c70; }"
        "QPushButton:focus { border-color: #8fb8e6; }"));
    return b;
}

// Gives the state as words for the download button's tooltip and for assistive technology.
QString downloadStateText(SeriesList::DownloadState state)
{
    switch (state) {
    case SeriesList::DownloadState::Paused: return QStringLiteral("Download paused");
    case SeriesList::DownloadState::InProgress: return QStringLiteral("Downloading");
    case SeriesList::DownloadState::Complete: return QStringLiteral("Downloaded");
    // Download breaks out so that it reaches the final "Not downloaded" text.
    case SeriesList::DownloadState::Download: break;
    }
    return QStringLiteral("Not downloaded");
}

}

SeriesCell::SeriesCell(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("SeriesCell"));
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("#SeriesCell { background: #232b35; border-bottom: 1px solid #313c49; }"));
    setFixedHeight(kHeight);

    m_thumbnail = cellLabel(this, "thumbnail", "background: black; border: 1px solid #3a4654;");
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_thumbnail->setFixedSize(kThumb, kThumb);
    m_thumbnail->setAccessibleName(QStringLiteral("Series thumbnail"));
    // The busy indicators sit inside what they stand for: the thumbnail, the download button.
    m_loading = new ActivityIndicator(m_thumbnail);
    m_loading->setObjectName(QStringLiteral("loading"));
    // Hidden until a fetch starts; showPicture centres it in the thumbnail.
    m_loading->resize(37, 37);
    m_loading->hide();

    m_seriesDescLabel = cellLabel<ElidedLabel>(this, "seriesDescLabel", "color: white; font-size: 11pt; font-weight: bold;");
    m_bodyPartsLabel = cellLabel<ElidedLabel>(this, "bodyPartsLabel", "color: #b8c4d0; font-size: 10pt;");
    m_seriesNumLabel = cellLabel(this, "seriesNumLabel", "color: #b8c4d0; font-size: 10pt;");
    m_numSeriesRelLabel = cellLabel(this, "numSeriesRelLabel", "color: #b8c4d0; font-size: 10pt;");
    m_modalityLabel = cellLabel<ElidedLabel>(this, "modalityLabel", "color: #b8c4d0; font-size: 10pt;");
    m_indicatorCircleImage = cellLabel(this, "indicatorCircleImage", "");

    auto *facts = new QGridLayout;
    facts->setContentsMargins(0, 0, 0, 0);
    facts->setHorizontalSpacing(10);
    facts->setVerticalSpacing(1);
    const QString captions[] = {tr("Body part"), tr("Series"), tr("Images"), tr("Modality")};
    QLabel *const values[] = {m_bodyPartsLabel, m_seriesNumLabel, m_numSeriesRelLabel, m_modalityLabel};
    // Builds four grid rows, each a caption beside its value, paired by index.
    for (int i = 0; i < 4; ++i) {
        QLabel *caption = cellLabel(this, "caption", "color: #7f8d9c; font-size: 9pt;");
        caption->setText(captions[i]);
        facts->addWidget(caption, i, 0);
        // A zero minimum width lets the values shrink and elide instead of widening the row.
        values[i]->setMinimumWidth(0);
        facts->addWidget(values[i], i, 1);
    }
    facts->setColumnStretch(1, 1);

    auto *text = new QVBoxLayout;
    text->setContentsMargins(0, 0, 0, 0);
    text->setSpacing(4);
    text->addWidget(m_seriesDescLabel);
    text->addLayout(facts);
    text->addStretch(1);

    m_downloadButton = new RecordButton(this);
    m_downloadButton->setObjectName(QStringLiteral("downloadButton"));
    m_downloadButton->setFlat(true);
    m_downloadButton->setCursor(Qt::PointingHandCursor);
    m_downloadButton->setFixedSize(44, 44);
    m_downloadButton->setIconSize(QSize(44, 44));
    m_downloadButton->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    m_downloading = new ActivityIndicator(m_downloadButton);
    m_downloading->setObjectName(QStringLiteral("downloading"));
    // Inside the button's ring.
    m_downloading->setGeometry(m_downloadButton->rect().adjusted(3, 3, -3, -3));
    m_downloading->hide();
    // Clicks pass through the indicator to the download button beneath it.
    m_downloading->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_stackButton = textButton(this, "stackButton", tr("Stack"));
    m_gridButton = textButton(this, "gridButton", tr("Grid"));

    // Right column: the state and download button on top, the two viewers below.
    auto *state = new QHBoxLayout;
    state->setSpacing(10);
    state->addStretch(1);
    state->addWidget(m_indicatorCircleImage, 0, Qt::AlignVCenter);
    state->addWidget(m_downloadButton);
    auto *viewers = new QHBoxLayout;
    viewers->setSpacing(8);
    viewers->addStretch(1);
    viewers->addWidget(m_stackButton);
    viewers->addWidget(m_gridButton);
    auto *actions = new QVBoxLayout;
    actions->setSpacing(0);
    actions->addLayout(state);
    actions->addStretch(1);
    actions->addLayout(viewers);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(12);
    row->addWidget(m_thumbnail, 0, Qt::AlignVCenter);
    row->addLayout(text, 1);
    row->addLayout(actions);

    // Tab order as the row reads: the download button at the top, then the viewers.
    setTabOrder(m_downloadButton, m_stackButton);
    setTabOrder(m_stackButton, m_gridButton);
}

void SeriesCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Example: a 350-pixel row gets a 64-pixel thumbnail, and a 500-pixel row a 96-pixel one.
    const int side = width() < kNarrowRow ? kSmallThumb : kThumb;
    // The picture is scaled again only when the side actually changes, not on every resize.
    if (m_thumbnail->width() != side) {
        m_thumbnail->setFixedSize(side, side);
        showPicture();
    }
}

void SeriesCell::setPicture(const QPixmap &picture)
{
    m_picture = picture;
    showPicture();
}

void SeriesCell::showPicture()
{
    const QSize side = m_thumbnail->size();
    // The loading indicator is centred again for the current side: (96 − 37) / 2 = 29 pixels in.
    m_loading->move((side.width() - m_loading->width()) / 2, (side.height() - m_loading->height()) / 2);
    // With no picture, the thumbnail is emptied.
    if (m_picture.isNull()) {
        m_thumbnail->setPixmap(QPixmap());
        return;
    }
    // Drawn at the screen's pixel density, so it stays sharp at a scale factor of 2.
    const qreal ratio = devicePixelRatioF();
    // Two pixels are taken off for the one-pixel border on each side: a 96 side at ratio 2 scales
    // the picture to fit 188×188 pixels.
    QPixmap scaled = m_picture.scaled((side - QSize(2, 2)) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    scaled.setDevicePixelRatio(ratio);
    m_thumbnail->setPixmap(scaled);
}

void SeriesCell::setSeries(const SeriesPtr &series, int row, const QString &studyID)
{
    const QString description = SeriesList::descriptionFor(*series);
    m_seriesDescLabel->setText(description);
    m_bodyPartsLabel->setText(series->bodyParts());
    m_seriesNumLabel->setText(QString::number(series->seriesNumber()));
    m_numSeriesRelLabel->setText(series->numSeriesRelatedInstance());
    m_modalityLabel->setText(series->modality());
    const RecordIndicator indicator = SeriesList::indicatorFor(*series);
    Pictures::show(m_indicatorCircleImage, indicatorPicture(indicator));
    m_indicatorCircleImage->setAccessibleName(indicatorText(indicator));

    for (RecordButton *b : {m_stackButton, m_gridButton, m_downloadButton})
        b->setSRecordId(series->seriesId());
    // The row number rides on the download button as its tag.
    m_downloadButton->setTag(row);

    const SeriesList::DownloadState state = SeriesList::downloadStateFor(*series);
    Pictures::show(m_downloadButton, SeriesList::downloadPicture(state));
    m_downloadButton->setIconSize(QSize(44, 44));
    // A series that is already downloaded cannot be downloaded again.
    m_downloadButton->setEnabled(state != SeriesList::DownloadState::Complete);
    m_downloadButton->setAccessibleName(tr("Download %1").arg(description));
    m_downloadButton->setAccessibleDescription(downloadStateText(state));
    m_downloadButton->setToolTip(downloadStateText(state));
    m_downloading->setVisible(state == SeriesList::DownloadState::InProgress);
    m_stackButton->setAccessibleName(tr("Open %1 in the stack viewer").arg(description));
    m_gridButton->setAccessibleName(tr("Open %1 in the grid").arg(description));

    // Assistive technology reads the row as its texts, and its state as the description.
    setAccessibleName(QStringLiteral("%1, %2, series %3, %4 images, %5")
                          .arg(description, series->bodyParts(), m_seriesNumLabel->text(),
                               series->numSeriesRelatedInstance(), series->modality()));
    setAccessibleDescription(indicatorText(indicator));

    // A thumbnail already recorded on the series is shown from its file, and no fetch is started.
    if (!series->thumbnail().isEmpty()) {
        showThumbnailFile(series->thumbnail());
        return;
    }
    // A fetch still running for this same series is left alone; any other series goes on to
    // loadImageFromURL.
    if (isFetching() && m_sSeries == series)
        return; // already on its way
    const StudyPtr study = series->owner();
    // A series with no owning study gets no account, and so an empty server for the thumbnail URL.
    const AccountPtr account = study ? m_store.getAccountForID(study->source()) : nullptr;
    loadImageFromURL(Endpoints::seriesThumbnailURL(account ? account->server() : QString(), series->seriesId()),
                     RecordFiles::seriesThumbnailPath(studyID, series->seriesId()), series);
}

void SeriesCell::showThumbnailFile(const QString &relativePath)
{
    // An empty resolved path, or a file that cannot be read, gives a null picture, which empties
    // the thumbnail and clears the property.
    const QString path = RecordFiles::absolute(relativePath);
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    setPicture(picture);
    m_thumbnail->setProperty("thumbnailPath", picture.isNull() ? QString() : path);
}

// False before the first fetch, while m_fetch is still null.
bool SeriesCell::isFetching() const { return m_fetch && m_fetch->isRunning(); }

void SeriesCell::loadImageFromURL(const QString &url, const QString &imageName, const SeriesPtr &series)
{
    // Kept for thumbnailFetched, which reads both of them when the result arrives.
    m_imageName = imageName;
    m_sSeries = series;
    m_loading->show();
    // Created and connected only once per cell, so each result reaches thumbnailFetched only once.
    if (!m_fetch) {
        m_fetch = new ImageFetch(m_store, this);
        connect(m_fetch, &ImageFetch::result, this, &SeriesCell::thumbnailFetched);
    }
    // The study's account answers, as for the manifest.
    const StudyPtr study = series->owner();
    // The source is empty when the series has no owning study.
    m_fetch->startThumbnail(url, study ? study->source() : QString(), series ? imageName : QString());
}

void SeriesCell::thumbnailFetched(const ImageFetch::Result &r)
{
    // The loading indicator is hidden for every outcome.
    m_loading->hide();
    // A fetched picture is shown even when it was not stored.
    if (!r.picture.isNull())
        setPicture(QPixmap::fromImage(r.picture));
    // Any outcome other than Stored is logged, and nothing is recorded.
    if (r.outcome != ImageFetch::Outcome::Stored) {
        LOG(QStringLiteral("SeriesCell - connection didFailWithError: %1"), r.reason);
        return;
    }
    // An id that is not a plain path component is never written.
    if (r.path.isEmpty() || !m_sSeries)
        return;
    // Only now, with a stored file and a series, are the thumbnail and the series updated.
    m_thumbnail->setProperty("thumbnailPath", r.path);
    // The series gets the relative name it was fetched under, not r.path, and a later setSeries
    // shows it through showThumbnailFile.
    m_sSeries->setThumbnail(m_imageName);
    // The change is saved right away, so the thumbnail is not fetched again later.
    m_store.saveOrLog(QStringLiteral("series"));
    emit thumbnailStored(m_sSeries->seriesId());
}

}
