#pragma once
#include <QWidget>

class QLabel;
class QPushButton;

namespace lumora {

// The detail side of the records screen until the series list takes its place: the record
// count label, the records pointer and the filter button. It answers the operations the
// record sources panel and the main controller send to the detail (clearTable,
// loadOnlineSeries, loadLocalSeries, changeFilterStatus), which do nothing more here.
class RecordsDetailView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(int seriesCount READ seriesCount)
public:
    explicit RecordsDetailView(QWidget *parent = nullptr);

    QLabel *numRecordsLabel() const { return m_numRecordsLabel; }
    QLabel *recordsPointer() const { return m_recordsPointer; }
    QPushButton *filterButton() const { return m_filterButton; }
    int seriesCount() const { return 0; }

public slots:
    void clearTable() {}
    void refreshTable() {}
    void loadOnlineSeries(const QString &recordId) { Q_UNUSED(recordId); }
    void loadLocalSeries(const QString &recordId) { Q_UNUSED(recordId); }
    // The filter button shows whether the filters are on.
    void changeFilterStatus();

signals:
    void onFilters();

protected:
    void showEvent(QShowEvent *event) override;

private:
    QLabel *m_numRecordsLabel;
    QLabel *m_recordsPointer;
    QPushButton *m_filterButton;
};

}
