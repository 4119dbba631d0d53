/*
 * Builds one row of the download manager: a fixed-height widget with a 96x96 picture on the left,
 * a column of the description, two text lines and two progress bars in the middle, and the pause
 * and cancel buttons on the right. The style sheet picks children out by object name, so the names
 * set on each widget are what give them their look. showPaused swaps the pause button's pictures
 * and accessible name, setPauseEnabled fades a disabled pause button, and updateAccessibleText
 * reads the labels at the moment it is called, so it has to follow any change to their texts.
 */
#include "downloads/QueueCell.h"

#include "platform/ElidedLabel.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace lumora {

namespace {
// A range of 0 to 1000 gives steps finer than a percent: a value of 250 fills a quarter of the
// bar.
QProgressBar *bar(const QString &name, QWidget *parent)
{
    auto *b = new QProgressBar(parent);
    b->setObjectName(name);
    b->setRange(0, 1000);
    b->setValue(0);
    b->setTextVisible(false);
    b->setFixedHeight(10);
    return b;
}
}

QueueCell::QueueCell(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("QueueCell"));
    // With the 10 px top and bottom margins of the row layout, 118 leaves 98 px for the 96 px
    // picture and the stack of texts and bars.
    setFixedHeight(RowHeight);
    // A plain QWidget subclass paints the #QueueCell background and border from its style sheet
    // only with this attribute set.
    setAttribute(Qt::WA_StyledBackground);
    // The #seriesDescLabel, #currentProgressLabel and #cancelButton rules match the object names
    // set below; renaming one of those widgets drops its styling.
    setStyleSheet(QStringLiteral(
        "#QueueCell { background: #f6f8fb; border-bottom: 1px solid #d5dce5; }"
        "QLabel { font-family: 'DejaVu Sans'; color: #1d2733; font-size: 9.75pt; }"
        "#seriesDescLabel { font-size: 12pt; font-weight: bold; color: #1f3b57; }"
        "#currentProgressLabel { color: #5b6b7c; }"
        "QProgressBar { border: 1px solid #b8c3d1; border-radius: 4px; background: #ffffff; }"
        "QProgressBar::chunk { background: #239387; border-radius: 3px; }"
        "#cancelButton { background: #ffffff; color: #a33a3a; border: 1px solid #d9b3b3; border-radius: 8px;"
        " font-family: 'DejaVu Sans'; font-size: 10.5pt; font-weight: bold; }"
        "#cancelButton:pressed { background: #f3e1e1; }"));

    m_thumbnail = new QLabel(this);
    m_thumbnail->setObjectName(QStringLiteral("thumbnail"));
    m_thumbnail->setFixedSize(96, 96);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_thumbnail->setStyleSheet(QStringLiteral("background: #1d2733; border-radius: 6px;"));
    m_thumbnail->setAccessibleName(QStringLiteral("Series picture"));

    m_seriesDesc = new ElidedLabel(this);
    m_seriesDesc->setObjectName(QStringLiteral("seriesDescLabel"));
    // The engine's lines can be long: on a narrow panel they end in an ellipsis.
    m_totalLabel = new ElidedLabel(this);
    m_totalLabel->setObjectName(QStringLiteral("totalProgressLabel"));
    m_currentLabel = new ElidedLabel(this);
    m_currentLabel->setObjectName(QStringLiteral("currentProgressLabel"));
    m_totalBar = bar(QStringLiteral("totalDownload"), this);
    m_totalBar->setAccessibleName(QStringLiteral("Series progress"));
    m_currentBar = bar(QStringLiteral("currentDownload"), this);
    m_currentBar->setAccessibleName(QStringLiteral("Image progress"));

    m_pause = new RecordButton(this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    m_pause->setCursor(Qt::PointingHandCursor);
    // Gives the button its pause pictures and accessible name from the start, before any queue
    // state is known.
    showPaused(false);
    m_cancel = new RecordButton(QStringLiteral("Cancel"), this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setFixedSize(110, 36);
    m_cancel->setCursor(Qt::PointingHandCursor);
    m_cancel->setAccessibleName(QStringLiteral("Cancel"));

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(m_seriesDesc);
    texts->addWidget(m_totalLabel);
    texts->addWidget(m_totalBar);
    texts->addWidget(m_currentLabel);
    texts->addWidget(m_currentBar);
    auto *buttons = new QVBoxLayout;
    buttons->setSpacing(8);
    buttons->addWidget(m_pause);
    buttons->addWidget(m_cancel);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(14);
    row->addWidget(m_thumbnail);
    // Stretch 1 lets the text column take all the spare width, so the buttons keep their natural
    // size.
    row->addLayout(texts, 1);
    row->addLayout(buttons);
}

void QueueCell::showPaused(bool paused)
{
    if (paused) {
        Pictures::show(m_pause, QStringLiteral("button-download-manager-resume.png"),
                       QStringLiteral("button-download-manager-resume-click.png"));
        m_pause->setAccessibleName(QStringLiteral("Resume the download queue"));
    } else {
        Pictures::show(m_pause, QStringLiteral("button-download-manager-pause.png"),
                       QStringLiteral("button-download-manager-pause-click.png"));
        m_pause->setAccessibleName(QStringLiteral("Pause the download queue"));
    }
}

void QueueCell::setPauseEnabled(bool enabled)
{
    m_pause->setEnabled(enabled);
    if (enabled) {
        m_pause->setGraphicsEffect(nullptr);
        return;
    }
    // setGraphicsEffect deletes the effect it replaces, so disabling again does not pile up
    // effects, and the nullptr above removes the fade.
    auto *faded = new QGraphicsOpacityEffect(m_pause);
    faded->setOpacity(0.35);
    m_pause->setGraphicsEffect(faded);
}

void QueueCell::updateAccessibleText()
{
    setAccessibleName(m_seriesDesc->text());
    // Trimming drops the joining space when a line is empty: "" and "Image 3" give "Image 3".
    setAccessibleDescription(QStringList{m_totalLabel->text(), m_currentLabel->text()}.join(QLatin1Char(' ')).trimmed());
}

}
