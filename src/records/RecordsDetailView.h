#pragma once
#include "platform/PanelRoles.h"

#include <QLabel>
#include <QWidget>

class QPushButton;

namespace lumora {

// The detail side of the records screen until the series list takes its place: the record
// count label, the records pointer and the filter button. Of the detail role it shows the
// filter state; it lists no series, so the series operations have nothing to do.
class RecordsDetailView : public QWidget, public DetailRole {
    Q_OBJECT
public:
    explicit RecordsDetailView(QWidget *parent = nullptr);

    QPushButton *filterButton() const { return m_filterButton; }

    // DetailRole
    void loadOnlineSeries(const QString &) override {}
    void loadLocalSeries(const QString &) override {}
    void refreshTable() override {}
    void clearTable() override {}
    // The filter button shows whether the filters are on.
    void changeFilterStatus() override;
    int seriesCount() const override { return 0; }
    QLabel *numRecordsLabel() const override { return m_numRecordsLabel; }
    QWidget *recordsPointer() const override { return m_recordsPointer; }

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
