#pragma once
#include "downloads/ImageFetch.h"
#include "records/RecordQuery.h"

#include <QPointer>
#include <QWidget>

class QLabel;

namespace lumora {

class ActivityIndicator;
class RecordButton;
class RecordStore;

// One row of the record list (317 x 80): the record's texts, its download-state indicator
// and its thumbnail, fetched from the server once and then read from disk.
class RecordCell : public QWidget {
    Q_OBJECT
public:
    static constexpr int kHeight = 80;

    explicit RecordCell(RecordStore &store, QWidget *parent = nullptr);

    // Fills the row for `record` at `row`; `selected` is the opened row.
    void setRecord(const RecordRow &record, int row, bool selected, bool editMode);
    void setSelectedLook(bool selected);
    void setEditMode(bool editMode);

    QLabel *recordTitle() const { return m_recordTitle; }
    QLabel *patientLabel() const { return m_patientLabel; }
    QLabel *descLabel() const { return m_descLabel; }
    QLabel *dateLabel() const { return m_dateLabel; }
    QLabel *mrnLabel() const { return m_mrnLabel; }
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

private:
    // Long texts end in "..." (the whole text stays in the "fullText" property).
    static void setText(QLabel *label, const QString &text);
    void elide();
    void showThumbnailFile(const QString &relativePath);
    void thumbnailFetched(const ImageFetch::Result &result);

    RecordStore &m_store;
    QLabel *m_backgroundImage;
    QLabel *m_thumbnail;
    QLabel *m_indicatorCircle;
    QLabel *m_recordTitle;
    QLabel *m_patientLabel;
    QLabel *m_descLabel;
    QLabel *m_dateLabel;
    QLabel *m_mrnLabel;
    ActivityIndicator *m_loading;
    RecordButton *m_recordButton;
    QPointer<ImageFetch> m_fetch;
    QString m_imageName;
    StudyPtr m_sStudy;
};

}
