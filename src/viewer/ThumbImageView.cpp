/*
 * Builds one grid cell from a label for the picture and a flat button laid over it, both filling
 * the cell. The button's tag holds the position and its record id holds the series, and its click
 * is sent on as tapped with both. An activity indicator and a retry button are made on the first
 * request to show them, centred in the cell, and kept; later calls only show or hide them. Showing
 * the indicator hides the retry control, and position() reads the button's tag back.
 */
#include "viewer/ThumbImageView.h"

#include "platform/ActivityIndicator.h"
#include "platform/RecordButton.h"
#include "viewer/GridGeometry.h"

#include <QLabel>
#include <QPixmap>

namespace lumora {

ThumbImageView::ThumbImageView(const QString &seriesId, int position, int count, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("ThumbImageView"));
    resize(GridGeometry::CellWidth, GridGeometry::CellHeight);
    // Numbers are shown from 1: position 0 reads as "1" in every accessible name.
    const QString number = QString::number(position + 1);

    m_imageView = new QLabel(this);
    m_imageView->setObjectName(QStringLiteral("imageView"));
    m_imageView->setAlignment(Qt::AlignCenter);
    m_imageView->setGeometry(rect());
    m_imageView->setAccessibleName(tr("Thumbnail of image %1").arg(number));

    // Flat: the picture shows through; the press still shows.
    m_button = new RecordButton(this);
    m_button->setObjectName(QStringLiteral("button"));
    m_button->setFlat(true);
    // Over the picture by design: the whole cell takes the tap.
    m_button->setProperty("lumoraOverlay", true);
    m_button->setFocusPolicy(Qt::TabFocus);
    m_button->setGeometry(rect());
    m_button->setTag(position);
    m_button->setSRecordId(seriesId);
    m_button->setAccessibleName(tr("Image %1 of %2").arg(number, QString::number(count)));
    // The id and tag are read when the click happens, not when the connection is made.
    connect(m_button, &RecordButton::clicked, this, [this] { emit tapped(m_button->sRecordId(), m_button->tag()); });
}

int ThumbImageView::position() const { return m_button->tag(); }

void ThumbImageView::setThumbnail(const QImage &image)
{
    m_imageView->setPixmap(QPixmap::fromImage(image));
    // A null image clears the flag, so hasThumbnail() is false after passing an empty QImage.
    m_hasThumbnail = !image.isNull();
}

void ThumbImageView::setPlaceholder(const QString &text)
{
    // The white text style stays on the label once set.
    m_imageView->setWordWrap(true);
    m_imageView->setStyleSheet(QStringLiteral("color: white; padding: 8px;"));
    m_imageView->setText(text);
    m_imageView->setAccessibleDescription(text);
    m_hasThumbnail = false;
}

// isVisibleTo(this) judges visibility within the cell, so a hidden cell still reports its own
// overlay; a control never made reports false.
bool ThumbImageView::isBusy() const { return m_loading && m_loading->isVisibleTo(this); }
bool ThumbImageView::retryShown() const { return m_retry && m_retry->isVisibleTo(this); }

void ThumbImageView::setBusy(bool busy)
{
    if (busy && !m_loading) {
        m_loading = new ActivityIndicator(this);
        m_loading->setObjectName(QStringLiteral("loading"));
        m_loading->setProperty("lumoraOverlay", true);
        // Centred once, at creation, from the indicator's size as constructed.
        m_loading->move((width() - m_loading->width()) / 2, (height() - m_loading->height()) / 2);
        m_loading->setAccessibleName(tr("Loading image %1").arg(position() + 1));
    }
    if (m_loading)
        m_loading->setVisible(busy);
    // Busy hides the retry control; not busy leaves it as it was.
    if (busy && m_retry)
        m_retry->hide();
}

void ThumbImageView::showRetry(bool shown)
{
    if (shown && !m_retry) {
        m_retry = new QPushButton(tr("Retry"), this);
        m_retry->setObjectName(QStringLiteral("retryButton"));
        m_retry->setProperty("lumoraOverlay", true);
        m_retry->setStyleSheet(QStringLiteral(
            "QPushButton { color: white; background: rgba(255,255,255,0.12); border: 1px solid rgba(255,255,255,0.45);"
            " border-radius: 6px; padding: 6px 14px; font-family: 'DejaVu Sans'; font-size: 9.75pt; }"
            "QPushButton:pressed { background: rgba(255,255,255,0.3); }"));
        // Sized to its text and style padding first, so the centring below uses the real size.
        m_retry->adjustSize();
        m_retry->move((width() - m_retry->width()) / 2, (height() - m_retry->height()) / 2);
        m_retry->setAccessibleName(tr("Retry image %1").arg(position() + 1));
        // Sends the position read at click time.
        connect(m_retry, &QPushButton::clicked, this, [this] { emit retryRequested(position()); });
    }
    if (m_retry) {
        m_retry->setVisible(shown);
        // Raised so it sits above the button and any indicator made before it.
        m_retry->raise();
    }
}

}
