#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "store/Records.h"

#include "platform/RowList.h"

#include <QList>
#include <QPointer>
#include <QPushButton>
#include <QWidget>
#include <functional>
#include <memory>
#include <vector>

class QLabel;
class QLineEdit;

namespace Ui {
class PatientSearchMasterController;
}

namespace lumora {

class AlertPresenter;
class RecordButton;
class RecordStore;
class RecordsView;

// What the records screen needs of the split container it lives in (given by the main
// controller's side when the screen is made).
struct RecordsScreen {
    std::function<void(QWidget *)> pushToMaster;
    std::function<QList<QWidget *>()> masterControllers;
    std::function<void(QWidget *)> pushToDetail;
    std::function<void()> detailToRoot;
    // The split container's onRecordCell: clearSeriesView, then onRecordCell here.
    std::function<void(RecordButton *)> recordCell;
    // Makes the detail panel, which plays DetailRole; a SeriesView when unset.
    std::function<QWidget *()> makeDetail;
};

// One row of the sources table (44 points high): a button named by its text, so the keyboard
// and assistive technology choose a source as a tap does.
class SourceCell : public QPushButton {
    Q_OBJECT
public:
    SourceCell(const QString &text, const QString &icon, bool disclosure, QWidget *parent = nullptr);
    QLabel *cellLabel() const { return m_cellLabel; }
    QLabel *iconImage() const { return m_iconImage; }
    QLabel *backgroundImage() const { return m_backgroundImage; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;

private:
    void showFocus(bool focused);

    QLabel *m_backgroundImage;
    QLabel *m_iconImage;
    QLabel *m_cellLabel;
};

// The record sources panel, root of the master side: a search bar and the table of
// sources ("Record Sources") and accounts ("Accounts"). Choosing a source opens a record
// list for it; it is the record lists' delegate and keeps the detail panel.
class PatientSearchMasterController : public QWidget, public PanelEvents, public SourcesRole {
    Q_OBJECT
public:
    PatientSearchMasterController(RecordStore &store, AlertPresenter *alerts, RecordsScreen screen,
                                  QWidget *parent = nullptr);
    ~PatientSearchMasterController() override;

    const std::vector<AccountPtr> &accountsArray() const { return m_accountsArray; }
    // Section titles and SourceCell rows.
    RowList *accountsTable() const;
    QLineEdit *searchBar() const;
    QWidget *detailViewController() const { return m_detail; }
    bool firstLoad() const { return m_firstLoad; }

    int rowCount(int section) const;
    SourceCell *cell(int section, int row) const;
    // tableView:didSelectRowAtIndexPath:
    void didSelectRow(int section, int row);

    void viewWillAppear() override;
    void viewWillDisappear() override;
    void willRotateToInterfaceOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override;

    // SourcesRole
    void refreshAccounts() override;
    void clickDemoAccountSource() override;
    void onRecordCell(RecordButton *button) override;
    void clearSeriesView() override;
    void clearNumRecords() override;

public slots:
    void updateNumberOfRecords(int count);
    void hiddenRecordsPointer(bool hidden);
    void onSearch();

signals:
    // To the main controller.
    void onAccountManagement(const QString &accountId);
    void onRequestDemo();
    void onStorageManagement();
    void onFilters();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;

private:
    RecordsView *makeRecordsView();
    DetailRole *detail() const;
    QWidget *recordsPointer() const;
    void reloadTable();

    std::unique_ptr<Ui::PatientSearchMasterController> ui;
    RecordStore &m_store;
    AlertPresenter *m_alerts;
    RecordsScreen m_screen;
    std::vector<AccountPtr> m_accountsArray;
    QList<SourceCell *> m_cells[2];
    QPointer<QWidget> m_detail;
    bool m_firstLoad = true;
};

}
