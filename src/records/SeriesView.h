#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "platform/RowList.h"

#include <QLabel>
#include <QWidget>

class QBoxLayout;
class QPushButton;

namespace lumora {

class ActivityIndicator;
class AlertPresenter;
class ElidedLabel;
class RecordButton;
class RecordStore;
class SeriesCell;
class SeriesList;

// The detail panel of the records screen: the patient and study facts of the study last
// tapped and one row (SeriesCell) per series. Requests that belong to the main controller
// (opening the stack viewer, the grid or the report, the download queue, the download
// manager, the report downloader) leave as signals.
class SeriesView : public QWidget, public DetailRole, public PanelEvents {
    Q_OBJECT
public:
    SeriesView(RecordStore &store, AlertPresenter *alerts, QWidget *parent = nullptr);
    ~SeriesView() override;

    // DetailRole
    int seriesCount() const override;
    QLabel *numRecordsLabel() const override { return m_numRecordsLabel; }
    QWidget *recordsPointer() const override { return m_recordsPointer; }

    // PanelEvents
    void viewWillAppear() override { changeFilterStatus(); }

    SeriesList &seriesList() const { return *m_list; }
    // The rows, one SeriesCell each.
    RowList *seriesTable() const { return m_table; }
    SeriesCell *cellAt(int row) const;
    RecordButton *reportButton() const { return m_reportButton; }
    RecordButton *downloadStudy() const { return m_downloadStudy; }
    QPushButton *filtersButton() const { return m_filtersButton; }
    ActivityIndicator *loading() const { return m_loading; }
    // The static captions and the separator.
    QList<QWidget *> captions() const { return m_captions; }
    // Value labels in the order patient name, patient id, birth date with age, gender,
    // study description, study date, facility, modality and series count.
    QList<QLabel *> valueLabels() const;

public slots:
    void loadOnlineSeries(const QString &studyId) override;
    void loadLocalSeries(const QString &studyId) override;
    void refreshTable() override;
    void clearTable() override;
    void changeFilterStatus() override;
    void hideLabels(bool hidden);
    void clearLabels();
    void onDownloadSeries(lumora::RecordButton *button);
    void onDownloadStudy();

signals:
    void onFilters();
    // To the download queue (the series' isDownloading is already set), the download manager
    // and the report downloader.
    void saveDICOM(const QString &seriesId);
    void showDownloadManager();
    void downloadRadReport(const QString &studyId);
    // To the main controller: open a series in the stack viewer or the grid, or the report.
    void openStack(const QString &seriesId);
    void openGrid(const QString &seriesId);
    void openReport(const QString &studyId);
    // A series of objects without images (RT plans, waveforms ...): its header, not the viewer.
    void openHeader(const QString &seriesId);

protected:
    void showEvent(QShowEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void studyChanged(bool found);
    void fillLabels();
    void redrawRows();
    void updateStudyButton();

    RecordStore &m_store;
    AlertPresenter *m_alerts;
    SeriesList *m_list;
    QLabel *m_numRecordsLabel;
    QPushButton *m_filtersButton;
    QLabel *m_recordsPointer;
    QList<QWidget *> m_captions;
    QList<ElidedLabel *> m_values;
    RecordButton *m_reportButton;
    RecordButton *m_downloadStudy;
    RowList *m_table;
    QBoxLayout *m_actions;
    ActivityIndicator *m_loading;
};

}
