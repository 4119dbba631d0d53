#pragma once
#include "downloads/ImageFetch.h"
#include "platform/ElidedLabel.h"
#include "records/RecordQuery.h"

#include <QPointer>
#include <QWidget>

class QCheckBox;
class QLabel;

namespace lumora {

class ActivityIndicator;
class RecordButton;
class RecordStore;

// One row of the record list (80 high, as wide as the list): the record's texts, its
// download-state indicator and its thumbnail, fetched from the server once and then read
// from disk. In delete mode a check box chooses the row for deletion.
class RecordCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;

    explicit RecordCell(RecordStore &store, QWidget *parent = nullptr);

    // Fills the row for `record` at `row`; `selected` is the opened row.
    void setRecord(const RecordRow &record, int row, bool selected, bool editMode);
    void setSelectedLook(bool selected);
    void setEditMode(bool editMode);

    ElidedLabel *recordTitle() const { return m_recordTitle; }
    ElidedLabel *patientLabel() const { return m_patientLabel; }
    ElidedLabel *descLabel() const { return m_descLabel; }
    QLabel *dateLabel() const { return m_dateLabel; }
    ElidedLabel *mrnLabel() const { return m_mrnLabel; }
    QCheckBox *deleteCheck() const { return m_deleteCheck; }
    bool isChosenForDeletion() const;
    QLabel *backgroundImage() const { return m_backgroundImage; }
    QLabel *indicatorCircle() const { return m_indicatorCircle; }
    QLabel *thumbnail() const { return m_thumbnail; }
    ActivityIndicator *loading() const { return m_loading; }
    RecordButton *recordButton() const { return m_recordButton; }
    bool isFetching() const;

    // GET of the study thumbnail through ImageFetch; a picture is stored at `imageName`
    // (relative to the documents folder) and becomes the study's thumbnail.
    void loadImageFromURL(const QString &url, const QString &imageName, const StudyPtr &study);

signals:
    void thumbnailStored(const QString &studyId);

protected:
    void resizeEvent(QResizeEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    void showThumbnailFile(const QString &relativePath);
    void thumbnailFetched(const ImageFetch::Result &result);

    RecordStore &m_store;
    QLabel *m_backgroundImage;
    QLabel *m_thumbnail;
    QLabel *m_indicatorCircle;
    QCheckBox *m_deleteCheck;
    ElidedLabel *m_recordTitle;
    ElidedLabel *m_patientLabel;
    ElidedLabel *m_descLabel;
    QLabel *m_dateLabel;
    ElidedLabel *m_mrnLabel;
    ActivityIndicator *m_loading;
    RecordButton *m_recordButton;
    QPointer<ImageFetch> m_fetch;
    QString m_imageName;
    StudyPtr m_sStudy;
};

}
