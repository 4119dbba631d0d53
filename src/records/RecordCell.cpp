/*
 * Builds and fills one record-list row. The constructor lays out the labels, thumbnail and check
 * box, then puts a background picture and a flat RecordButton outside the layout, over the whole
 * row. setRecord refreshes texts, accessible strings, selection look and edit mode for a record;
 * for a study it then shows a local thumbnail file or starts a fetch through an ImageFetch made on
 * first use. The answer reaches thumbnailFetched, which stores the relative file name in the
 * study, saves the store and emits thumbnailStored.
 */
#include "records/RecordCell.h"
#include "records/CellLabel.h"

#include "platform/ActivityIndicator.h"
#include "platform/ElidedLabel.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QCheckBox>
#include <QDir>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace lumora {

RecordCell::RecordCell(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("RecordCell"));
    setFixedHeight(kHeight);
    // The background picture and the tap target lie under and over the whole row.
    m_backgroundImage = cellLabel(this, "backgroundImage", "");
    m_backgroundImage->setScaledContents(true);
    m_backgroundImage->setProperty("lumoraOverlay", true);

    m_deleteCheck = new QCheckBox(this);
    m_deleteCheck->setObjectName(QStringLiteral("deleteCheck"));
    m_deleteCheck->hide();
    m_thumbnail = cellLabel(this, "thumbnail", "background: #20252b;");
    m_thumbnail->setScaledContents(true);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_thumbnail->setFixedSize(64, 60);
    m_loading = new ActivityIndicator(m_thumbnail);
    m_loading->setObjectName(QStringLiteral("loading"));
    // In the middle of the thumbnail, whatever its size.
    m_loading->resize(37, 37);
    // With the thumbnail at 64 by 60 and the indicator at 37 by 37 this gives (13, 11); integer
    // division drops the half pixel.
    m_loading->move((m_thumbnail->width() - m_loading->width()) / 2, (m_thumbnail->height() - m_loading->height()) / 2);
    m_loading->hide();
    m_recordTitle = cellLabel<ElidedLabel>(this, "recordTitle", "font-size: 10.5pt; font-weight: bold;");
    m_dateLabel = cellLabel(this, "dateLabel", "font-size: 9pt;");
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_patientLabel = cellLabel<ElidedLabel>(this, "patientLabel", "font-size: 10pt;");
    m_descLabel = cellLabel<ElidedLabel>(this, "descLabel", "font-size: 9pt;");
    m_mrnLabel = cellLabel<ElidedLabel>(this, "mrnLabel", "font-size: 9pt;");
    m_indicatorCircle = cellLabel(this, "indicatorCircle", "");
    m_indicatorCircle->setFixedSize(16, 16);

    // Title and date on top, patient and description beneath, MRN and indicator at the bottom;
    // stretch factor 1 gives the spare width to the title and the MRN.
    auto *top = new QHBoxLayout;
    top->setSpacing(6);
    top->addWidget(m_recordTitle, 1);
    top->addWidget(m_dateLabel);
    auto *bottom = new QHBoxLayout;
    bottom->setSpacing(6);
    bottom->addWidget(m_mrnLabel, 1);
    bottom->addWidget(m_indicatorCircle);
    auto *text = new QVBoxLayout;
    text->setSpacing(0);
    text->addLayout(top);
    text->addWidget(m_patientLabel);
    text->addWidget(m_descLabel);
    text->addLayout(bottom);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 5, 8, 5);
    row->setSpacing(8);
    row->addWidget(m_deleteCheck);
    row->addWidget(m_thumbnail);
    row->addLayout(text, 1);

    m_recordButton = new RecordButton(this);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    m_recordButton->setFlat(true);
    m_recordButton->setProperty("lumoraOverlay", true);
    m_recordButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"
                                                 "QPushButton:focus { border: 2px solid #5f97d6; }"));
    m_recordButton->setCursor(Qt::PointingHandCursor);
    // The background goes below every sibling and the button above them, so the transparent button
    // takes taps anywhere on the row while the labels stay visible.
    m_backgroundImage->lower();
    m_recordButton->raise();
    setTabOrder(m_deleteCheck, m_recordButton);
}

void RecordCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Both overlays are outside the layout, so each resize stretches them to the full row by hand.
    m_backgroundImage->setGeometry(rect());
    m_recordButton->setGeometry(rect());
}

void RecordCell::mouseReleaseEvent(QMouseEvent *event)
{
    // In delete mode a tap anywhere on the row chooses it, as on its check box.
    if (m_deleteCheck->isVisible() && rect().contains(event->position().toPoint()))
        m_deleteCheck->toggle();
    QWidget::mouseReleaseEvent(event);
}

bool RecordCell::isChosenForDeletion() const { return m_deleteCheck->isChecked(); }

// False when no fetch was ever started or the ImageFetch was deleted, since the QPointer then
// reads null.
bool RecordCell::isFetching() const { return m_fetch && m_fetch->isRunning(); }

void RecordCell::setSelectedLook(bool selected)
{
    Pictures::show(m_backgroundImage, selected ? QStringLiteral("background-left-record-cell-selected.png")
                                               : QStringLiteral("background-left-record-cell.png"));
    const QString colour = selected ? QStringLiteral("white") : QStringLiteral("black");
    // Each text label gets the colour through its WindowText palette role; the state is also kept
    // as the selectedLook dynamic property.
    for (QLabel *l : std::initializer_list<QLabel *>{m_recordTitle, m_patientLabel, m_descLabel, m_dateLabel, m_mrnLabel}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(colour));
        l->setPalette(p);
    }
    setProperty("selectedLook", selected);
}

void RecordCell::setEditMode(bool editMode)
{
    m_recordButton->setEnabled(!editMode);
    // In delete mode taps reach the row, which is chosen for deletion.
    m_recordButton->setAttribute(Qt::WA_TransparentForMouseEvents, editMode);
    m_deleteCheck->setVisible(editMode);
    // Leaving delete mode clears the choice, so no row is still chosen when delete mode starts
    // again.
    if (!editMode)
        m_deleteCheck->setChecked(false);
}

void RecordCell::setRecord(const RecordRow &record, int row, bool selected, bool editMode)
{
    setSelectedLook(selected);
    setEditMode(editMode);
    // The button carries the row index, record id and the study and online flags, so a tap can be
    // traced back to its record.
    m_recordButton->setTag(row);
    m_recordButton->setSRecordId(record.recordId());
    m_recordButton->setProperty("bStudy", record.isStudy());
    m_recordButton->setProperty("bOnline", record.isOnline());

    const PatientPtr owner = record.owner();
    const QString title = record.title();
    // Only a study with an empty title shows Unspecified; a document with an empty title keeps it
    // empty.
    m_recordTitle->setText(record.isStudy() && title.isEmpty() ? QStringLiteral("Unspecified") : title);
    m_patientLabel->setText(owner ? owner->name() : QString());
    m_descLabel->setText(record.subtitle());
    m_dateLabel->setText(record.date());
    // Without an owner the patient label is empty and the MRN line reads just "MRN: ".
    m_mrnLabel->setText(QStringLiteral("MRN: %1").arg(owner ? owner->patientId() : QString()));

    // Assistive technology reads the row as its texts, and its state as the description.
    const RecordIndicator state = record.study ? indicatorFor(record.downloadedCount(), record.study->instanceCount())
                                               : RecordIndicator::Online;
    setAccessibleName(QStringLiteral("%1, %2, %3")
                          .arg(m_recordTitle->text(), m_patientLabel->text(), record.date()));
    // A study's state comes from its downloaded count against its instance count; a document is
    // described only as "Document".
    setAccessibleDescription(record.study ? indicatorText(state) : tr("Document"));
    m_recordButton->setAccessibleName(accessibleName());
    m_recordButton->setAccessibleDescription(accessibleDescription());
    m_deleteCheck->setAccessibleName(tr("Choose %1 for deletion").arg(accessibleName()));

    if (!record.study)
        return; // documents keep the default indicator and thumbnail
    const StudyPtr study = record.study;
    Pictures::show(m_indicatorCircle, indicatorPicture(state));
    const QString thumbnail = study->thumbnail();
    // An http or https thumbnail is still a server address and is fetched to the study's thumbnail
    // path; anything else is a path relative to the documents folder.
    if (thumbnail.startsWith(QLatin1String("http:")) || thumbnail.startsWith(QLatin1String("https:")))
        loadImageFromURL(thumbnail, RecordFiles::studyThumbnailPath(study->studyId()), study);
    else
        showThumbnailFile(thumbnail);
}

void RecordCell::showThumbnailFile(const QString &relativePath)
{
    // A missing file shows no picture.
    const QString path = RecordFiles::absolute(relativePath);
    // An empty path or an unreadable file gives a null pixmap, and the thumbnailPath property is
    // then cleared too.
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    m_thumbnail->setPixmap(picture);
    m_thumbnail->setProperty("thumbnailPath", picture.isNull() ? QString() : path);
}

void RecordCell::loadImageFromURL(const QString &url, const QString &imageName, const StudyPtr &study)
{
    // Kept for thumbnailFetched; a second call before the first answer replaces them, so the
    // answer is applied to the latest study.
    m_imageName = imageName;
    m_sStudy = study;
    m_loading->show();
    // One ImageFetch per cell, connected once; if it has been deleted the QPointer is null and a
    // new one is made.
    if (!m_fetch) {
        m_fetch = new ImageFetch(m_store, this);
        connect(m_fetch, &ImageFetch::result, this, &RecordCell::thumbnailFetched);
    }
    m_fetch->startThumbnail(url, study->source(), imageName);
}

void RecordCell::thumbnailFetched(const ImageFetch::Result &r)
{
    m_loading->hide();
    // A picture is shown even when the outcome is not Stored, but then nothing is written to the
    // study.
    if (!r.picture.isNull())
        m_thumbnail->setPixmap(QPixmap::fromImage(r.picture));
    // Only a picture answered with a status in 200-299 becomes the thumbnail.
    if (r.outcome != ImageFetch::Outcome::Stored) {
        LOG(QStringLiteral("RecordCell - connection didFailWithError: %1"), r.reason);
        return;
    }
    // An id that is not a plain path component is never written.
    if (r.path.isEmpty() || !m_sStudy)
        return;
    m_thumbnail->setProperty("thumbnailPath", r.path);
    // The study now holds the relative file name instead of the URL, so the next setRecord reads
    // the file rather than fetching again.
    m_sStudy->setThumbnail(m_imageName);
    m_store.saveOrLog(QStringLiteral("study"));
    emit thumbnailStored(m_sStudy->studyId());
}

}
