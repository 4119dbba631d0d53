#include "records/RecordCell.h"

#include "platform/ActivityIndicator.h"
#include "platform/FileProtection.h"
#include "platform/Log.h"
#include "platform/Pictures.h"
#include "platform/RecordButton.h"
#include "server/FetchRules.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPixmap>

namespace lumora {

namespace {
QLabel *label(QWidget *parent, const char *name, QRect geometry, const char *css)
{
    auto *l = new QLabel(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setGeometry(geometry);
    l->setStyleSheet(QString::fromLatin1(css));
    return l;
}
}

RecordCell::RecordCell(RecordStore &store, QWidget *parent) : QWidget(parent), m_store(store)
{
    setObjectName(QStringLiteral("RecordCell"));
    setFixedHeight(kHeight);
    setMinimumWidth(260);
    resize(317, kHeight);
    m_backgroundImage = label(this, "backgroundImage", QRect(0, 0, 317, kHeight), "");
    m_backgroundImage->setScaledContents(true);
    m_thumbnail = label(this, "thumbnail", QRect(8, 10, 64, 60), "background: #20252b;");
    m_thumbnail->setScaledContents(true);
    m_thumbnail->setAlignment(Qt::AlignCenter);
    m_loading = new ActivityIndicator(this);
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setGeometry(21, 22, 37, 37);
    m_loading->hide();
    m_recordTitle = label(this, "recordTitle", QRect(80, 6, 160, 20), "font-size: 14px; font-weight: bold;");
    m_dateLabel = label(this, "dateLabel", QRect(236, 6, 76, 20), "font-size: 12px;");
    m_dateLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_patientLabel = label(this, "patientLabel", QRect(80, 26, 210, 18), "font-size: 13px;");
    m_descLabel = label(this, "descLabel", QRect(80, 43, 210, 17), "font-size: 12px;");
    m_mrnLabel = label(this, "mrnLabel", QRect(80, 59, 210, 17), "font-size: 12px;");
    m_indicatorCircle = label(this, "indicatorCircle", QRect(293, 56, 16, 16), "");
    m_recordButton = new RecordButton(this);
    m_recordButton->setObjectName(QStringLiteral("recordButton"));
    m_recordButton->setGeometry(0, 0, 317, kHeight);
    m_recordButton->setFlat(true);
    m_recordButton->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    m_recordButton->setCursor(Qt::PointingHandCursor);
}

void RecordCell::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // The row follows the list's width (317 points, less a scroll bar when there is one).
    const int w = width();
    m_backgroundImage->setGeometry(0, 0, w, kHeight);
    m_recordButton->setGeometry(0, 0, w, kHeight);
    m_dateLabel->setGeometry(w - 80, 6, 74, 20);
    m_recordTitle->setGeometry(80, 6, w - 164, 20);
    for (QLabel *l : {m_patientLabel, m_descLabel, m_mrnLabel})
        l->setGeometry(80, l->y(), w - 110, l->height());
    m_indicatorCircle->setGeometry(w - 24, 56, 16, 16);
    elide();
}

void RecordCell::elide()
{
    for (QLabel *l : {m_recordTitle, m_patientLabel, m_descLabel, m_mrnLabel}) {
        const QString full = l->property("fullText").toString();
        l->setText(l->fontMetrics().elidedText(full, Qt::ElideRight, l->width()));
    }
}

void RecordCell::setText(QLabel *label, const QString &text)
{
    label->setProperty("fullText", text);
    label->setToolTip(text);
    label->setText(label->fontMetrics().elidedText(text, Qt::ElideRight, label->width()));
}

bool RecordCell::isFetching() const { return m_fetch && m_fetch->isRunning(); }

void RecordCell::setSelectedLook(bool selected)
{
    Pictures::show(m_backgroundImage, selected ? QStringLiteral("background-left-record-cell-selected.png")
                                               : QStringLiteral("background-left-record-cell.png"));
    m_backgroundImage->setGeometry(0, 0, width(), kHeight);
    const QString colour = selected ? QStringLiteral("white") : QStringLiteral("black");
    for (QLabel *l : {m_recordTitle, m_patientLabel, m_descLabel, m_dateLabel, m_mrnLabel}) {
        QPalette p = l->palette();
        p.setColor(QPalette::WindowText, QColor(colour));
        l->setPalette(p);
    }
    setProperty("selectedLook", selected);
}

void RecordCell::setEditMode(bool editMode)
{
    m_recordButton->setEnabled(!editMode);
    // In delete mode taps reach the list, which chooses rows for deletion.
    m_recordButton->setAttribute(Qt::WA_TransparentForMouseEvents, editMode);
}

void RecordCell::setRecord(const RecordRow &record, int row, bool selected, bool editMode)
{
    setSelectedLook(selected);
    setEditMode(editMode);
    m_recordButton->setTag(row);
    m_recordButton->setSRecordId(record.recordId());
    m_recordButton->setProperty("bStudy", record.isStudy());
    m_recordButton->setProperty("bOnline", record.isOnline());

    const PatientPtr owner = record.owner();
    const QString title = record.title();
    setText(m_recordTitle, record.isStudy() && title.isEmpty() ? QStringLiteral("Unspecified") : title);
    setText(m_patientLabel, owner ? owner->name() : QString());
    setText(m_descLabel, record.subtitle());
    m_dateLabel->setText(record.date());
    setText(m_mrnLabel, QStringLiteral("MRN: %1").arg(owner ? owner->patientId() : QString()));

    // Assistive technology reads the row as its texts, and its state as the description.
    const RecordIndicator state = record.study ? indicatorFor(record.downloadedCount(), record.study->instanceCount())
                                               : RecordIndicator::Online;
    setAccessibleName(QStringLiteral("%1, %2, %3")
                          .arg(m_recordTitle->property("fullText").toString(),
                               m_patientLabel->property("fullText").toString(), record.date()));
    setAccessibleDescription(record.study ? indicatorText(state) : tr("Document"));
    m_recordButton->setAccessibleName(accessibleName());
    m_recordButton->setAccessibleDescription(accessibleDescription());

    if (!record.study)
        return; // documents keep the default indicator and thumbnail
    const StudyPtr study = record.study;
    Pictures::show(m_indicatorCircle, indicatorPicture(state));
    m_indicatorCircle->setGeometry(width() - 24, 56, 16, 16);
    const QString thumbnail = study->thumbnail();
    if (thumbnail.startsWith(QLatin1String("http:")) || thumbnail.startsWith(QLatin1String("https:")))
        loadImageFromURL(thumbnail, RecordFiles::studyThumbnailPath(study->studyId()), study);
    else
        showThumbnailFile(thumbnail);
}

void RecordCell::showThumbnailFile(const QString &relativePath)
{
    // A missing file shows no picture.
    const QString path = RecordFiles::absolute(relativePath);
    const QPixmap picture = path.isEmpty() ? QPixmap() : QPixmap(path);
    m_thumbnail->setPixmap(picture);
    m_thumbnail->setProperty("thumbnailPath", picture.isNull() ? QString() : path);
}

void RecordCell::loadImageFromURL(const QString &url, const QString &imageName, const StudyPtr &study)
{
    m_imageName = imageName;
    m_sStudy = study;
    m_loading->show();
    if (!m_fetch) {
        m_fetch = new ImageFetch(m_store, this);
        connect(m_fetch, &ImageFetch::result, this, &RecordCell::thumbnailFetched);
    }
    m_fetch->startThumbnail(url, study->source(), imageName);
}

void RecordCell::thumbnailFetched(const ImageFetch::Result &r)
{
    m_loading->hide();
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
    m_sStudy->setThumbnail(m_imageName);
    m_store.saveOrLog(QStringLiteral("study"));
    emit thumbnailStored(m_sStudy->studyId());
}

}
