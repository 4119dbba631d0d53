/*
 * Shows the download queue as a column of rows, rebuilt from scratch on every change.
 * updateQueueTable() turns the store's download entries, ordered by index, into m_seriesQueue;
 * reloadTable() then drops every row and asks fillRow() for one per queued series. Only row 0 gets
 * the pause button and the read-outs, and their pointers are kept so that the setters called
 * during a download can write into them. When there is no first row, those setters do nothing.
 * m_paused outlives the rebuilds, so each new first row shows the current pause state.
 */
#include "downloads/DMViewController.h"

#include "downloads/QueueCell.h"
#include "platform/ElidedLabel.h"
#include "platform/PanelBackground.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/RecordButton.h"
#include "platform/RowList.h"
#include "store/RecordStore.h"

#include <QBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <algorithm>

namespace lumora {

DMViewController::DMViewController(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("DMViewController"));
    m_title = new QLabel(QStringLiteral("Download Manager"), this);
    m_title->setObjectName(QStringLiteral("titleLabel"));
    m_title->setStyleSheet(QStringLiteral("font-family: 'DejaVu Sans'; font-size: 19.5pt; font-weight: bold; color: white;"));
    m_label = new QLabel(QStringLiteral("No series are waiting to be downloaded."), this);
    m_label->setObjectName(QStringLiteral("label"));
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("font-family: 'DejaVu Sans'; font-size: 12pt; color: #d5dce5;"));

    // The rows are ordinary children of a scrolling column, not the item widgets of a table,
    // so assistive technology reaches every row's pause and cancel buttons.
    m_table = new RowList(this);
    m_table->setObjectName(QStringLiteral("queueTable"));
    m_table->setAccessibleName(QStringLiteral("Download queue"));
    m_table->setStyleSheet(QStringLiteral("#queueTable, #rows { background: #f6f8fb; border-radius: 12px; }"));

    m_close = new QPushButton(QStringLiteral("Close"), this);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setAccessibleName(QStringLiteral("Close the download manager"));
    m_close->setCursor(Qt::PointingHandCursor);
    m_close->setStyleSheet(QStringLiteral(
        "QPushButton { background: #ffffff; color: #1f3b57; border: 1px solid #b8c3d1; border-radius: 10px;"
        " padding: 8px 18px; font-family: 'DejaVu Sans'; font-size: 12pt; font-weight: bold; }"
        "QPushButton:pressed { background: #e4e9f0; }"));
    connect(m_close, &QPushButton::clicked, this, &DMViewController::closeRequested);

    // One column, at most MaxContentWidth wide, in the middle of the panel at any size.
    auto *head = new QHBoxLayout;
    head->addWidget(m_title, 1);
    head->addWidget(m_close);
    auto *column = new QVBoxLayout;
    column->setSpacing(20);
    column->addLayout(head);
    column->addWidget(m_label);
    column->addWidget(m_table, 1);
    auto *middle = new QWidget(this);
    middle->setObjectName(QStringLiteral("column"));
    middle->setLayout(column);
    middle->setMaximumWidth(MaxContentWidth);
    column->setContentsMargins(0, 0, 0, 0);
    auto *outer = new QHBoxLayout(this);
    outer->setContentsMargins(40, 28, 40, 40);
    outer->addWidget(middle);
    // Builds the rows at once, so a panel opened mid-queue already lists the queued series.
    updateQueueTable();
}

QueueCell *DMViewController::cell(int row) const { return m_table->rowAs<QueueCell>(row); }

int DMViewController::rowCount() const { return m_table->count(); }

void DMViewController::updateQueueTable()
{
    std::vector<DownloadItemPtr> items = m_store.downloadItems();
    // Entries with equal indexes keep the store's order, because the sort is stable.
    std::stable_sort(items.begin(), items.end(),
                     [](const DownloadItemPtr &a, const DownloadItemPtr &b) { return a->index() < b->index(); });
    // Shown here and hidden again by fillRow(0), so it stays visible only when the queue is empty.
    m_label->setVisible(true);
    if (items.empty()) {
        LOG(QStringLiteral("removing all objects in seriesQueue..."));
        m_seriesQueue.clear();
    } else {
        const std::vector<SeriesPtr> all = m_store.series();
        std::vector<SeriesPtr> queue;
        // Each entry takes the first series with its id that is not already queued. Entries [B at
        // index 0, A at index 1] give the rows B then A, and an entry whose series is gone adds
        // nothing.
        for (const DownloadItemPtr &item : items) {
            for (const SeriesPtr &series : all) {
                if (series->seriesId() != item->serieId()
                    || std::find(queue.begin(), queue.end(), series) != queue.end())
                    continue;
                LOG(QStringLiteral("Adding series to DMController queue: %1"), series->seriesId());
                queue.push_back(series);
                break;
            }
        }
        m_seriesQueue = std::move(queue);
        LOG(QStringLiteral("seriesQueue count: %1"), QString::number(m_seriesQueue.size()));
    }
    reloadTable();
}

void DMViewController::removeSeries(const QString &seriesId)
{
    auto it = std::find_if(m_seriesQueue.begin(), m_seriesQueue.end(),
                           [&](const SeriesPtr &s) { return s->seriesId() == seriesId; });
    // An unknown id changes nothing in the list; the rows are rebuilt anyway.
    if (it != m_seriesQueue.end()) {
        (*it)->setIsDownloading(false);
        QString error;
        // A failed save is only logged, and the series still leaves the list.
        if (!m_store.save(&error))
            LOG(QStringLiteral("Failed saving Series when removing from DMViewController: %1"), error);
        m_seriesQueue.erase(it);
    }
    reloadTable();
}

void DMViewController::forgetFirstRow()
{
    // Cleared before the rows are removed, so the setters write nowhere until fillRow(0) sets
    // these again.
    m_currentProgress = nullptr;
    m_totalProgress = nullptr;
    m_progressLabel = nullptr;
    m_currentProgressLabel = nullptr;
    m_pauseButton = nullptr;
    m_firstRow = nullptr;
}

void DMViewController::reloadTable()
{
    forgetFirstRow();
    m_table->clear();
    // The row's position becomes the tag of its buttons.
    for (int r = 0; r < int(m_seriesQueue.size()); ++r)
        m_table->append(fillRow(r));
}

QueueCell *DMViewController::fillRow(int r)
{
    const SeriesPtr &series = m_seriesQueue[size_t(r)];
    auto *row = new QueueCell;
    row->setPauseEnabled(false);
    // Only this row drives the queue, so only it gets an enabled pause button. m_isLoaded stays
    // true until viewWillDisappear().
    if (r == 0) {
        row->showPaused(m_paused);
        m_currentProgress = row->currentDownload();
        m_totalProgress = row->totalDownload();
        m_progressLabel = row->totalProgressLabel();
        m_currentProgressLabel = row->currentProgressLabel();
        m_firstRow = row;
        m_isLoaded = true;
        m_label->setVisible(false);
        row->setPauseEnabled(true);
        m_pauseButton = row->pauseButton();
        // A fresh row would show no pause message, so the remembered pause is written into it
        // here.
        if (m_paused)
            row->currentProgressLabel()->setText(QStringLiteral("Current download paused."));
        connect(row->pauseButton(), &QPushButton::clicked, this, &DMViewController::pauseRequested);
    }
    row->seriesDescLabel()->setText(series->seriesDesc());
    row->currentDownload()->setValue(0);
    row->totalDownload()->setValue(0);
    for (RecordButton *b : {row->pauseButton(), row->cancelButton()}) {
        b->setTag(r);
        b->setSRecordId(series->seriesId());
    }
    // trimmed() removes the trailing space when the description is empty, giving "Cancel the
    // download of".
    row->cancelButton()->setAccessibleName(QStringLiteral("Cancel the download of %1").arg(series->seriesDesc()).trimmed());
    // A series with 120 related instances starts at "0 of 120 (0%) files downloaded."
    row->totalProgressLabel()->setText(
        QStringLiteral("0 of %1 (0%) files downloaded.").arg(series->numSeriesRelatedInstance().toInt()));
    const QPixmap picture(Paths::documentsDir() + QLatin1Char('/') + series->thumbnail());
    // A missing or unreadable thumbnail file gives a null pixmap, and the row keeps its default
    // picture.
    if (!picture.isNull()) {
        // Scaled for the screen's pixels, so it stays sharp at device pixel ratio 2.
        const qreal ratio = row->thumbnail()->devicePixelRatioF();
        // A 96x96 label at device pixel ratio 2 gets a 192x192 image.
        QPixmap shown = picture.scaled(row->thumbnail()->size() * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation);
        shown.setDevicePixelRatio(ratio);
        row->thumbnail()->setPixmap(shown);
    }
    RecordButton *cancel = row->cancelButton();
    // The series id is read from the button when it is clicked.
    connect(cancel, &QPushButton::clicked, this, [this, cancel] { emit cancelRequested(cancel->sRecordId()); });
    // Runs last, after every text of the row has been set.
    row->updateAccessibleText();
    return row;
}

void DMViewController::setPause(bool paused)
{
    // Kept even without a first row, so the next rebuild shows it.
    m_paused = paused;
    if (m_firstRow)
        m_firstRow->showPaused(paused);
}

void DMViewController::setSeriesLine(const QString &text)
{
    // With no first row the text is dropped, not kept for the next rebuild.
    if (!m_progressLabel)
        return;
    m_progressLabel->setText(text);
    if (m_firstRow)
        m_firstRow->updateAccessibleText();
}

void DMViewController::setActivityLine(const QString &text)
{
    if (!m_currentProgressLabel)
        return;
    m_currentProgressLabel->setText(text);
    if (m_firstRow)
        m_firstRow->updateAccessibleText();
}

void DMViewController::setImageProgress(double fraction)
{
    if (m_currentProgress)
        m_currentProgress->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
}

void DMViewController::setSeriesProgress(double fraction)
{
    if (m_totalProgress)
        m_totalProgress->setValue(int(std::clamp(fraction, 0.0, 1.0) * 1000));
}

void DMViewController::paintEvent(QPaintEvent *)
{ paintPanelBackground(this); }

}
