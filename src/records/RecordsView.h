#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "platform/RowList.h"

#include <QPointer>
#include <QWidget>
#include <memory>

class QLabel;

namespace Ui {
class RecordsView;
}

namespace lumora {

class AlertPresenter;
class Popover;
class RecordButton;
class RecordCell;
class RecordList;
class RecordSearch;
class RecordStore;

// The record list panel on the master side: a search over the chosen source (RecordSearch)
// and the rows the store then holds (RecordList). The record sources panel creates it,
// sets the two source flags and starts it.
class RecordsView : public QWidget, public PanelEvents, public RecordListRole {
    Q_OBJECT
public:
    enum PopoverKind { NoPopover = 0, RecentSearchesPopover = 41, SortMenuPopover = 42 };

    RecordsView(RecordStore &store, AlertPresenter *alerts, QWidget *parent = nullptr);
    ~RecordsView() override;

    void setBLocal(bool on);
    void setBOnline(bool on);
    bool bLocal() const;
    bool bOnline() const;
    QString sSearchTerm() const;
    int getNumRecords() const;
    int selectedRow() const;
    int sortBySelection() const;
    bool editMode() const { return m_editMode; }
    int popoverKind() const { return m_popoverKind; }
    RecordSearch &search() const { return *m_search; }
    RecordList &list() const { return *m_list; }

    // The rows, one RecordCell each.
    RowList *recordsTable() const;
    RecordCell *cellAt(int row) const;
    QWidget *popoverContent() const;

    void viewWillAppear() override;
    // An open pop-over is presented again from its anchor.
    void didRotateFromInterfaceOrientation(Orientation o) override;

public slots:
    void initialReload();
    void onReload() override;
    void onCancel();
    void handleSearchForTerm(const QString &term) override;
    void setSearchTerm(const QString &keywords);
    void searchBarSearchButtonClicked();
    void searchLocalDBforTerm();
    void updateTableView() override;
    void setSelectedRow(int row);
    void setSelectedRecord(const QString &recordId);
    void setTextInSearchBar(const QString &text) override;
    void clearTable();
    void reloadRecords();
    void onOrderBy();
    void updateSortBy(int code);
    void setSortBy(int code);
    void showRecentSearches();
    void hideSearchResults();
    void onEdit();
    void onDelete();
    void enableRecordButton();
    void hideReloadButton(bool hide);
    void hideAccountLabel(bool hide);
    void updateProgress(int index, int count);

signals:
    // RecordsViewDelegate, answered by the record sources panel.
    void clearSeriesView();
    void updateNumberOfRecords(int count);
    void hiddenRecordsPointer(bool hidden);
    // A record row was tapped; the split container forwards it.
    void recordCellTapped(lumora::RecordButton *button);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void rebuildTable();
    void updateAccountLabel();
    void updateAccountLabelColour();
    void closePopover();
    void presentPopover(QWidget *content, QSize size, QWidget *anchor, int kind);
    void setEditMode(bool on);
    void showEditButton();
    void refreshRowCountHint();

    std::unique_ptr<Ui::RecordsView> ui;
    RecordStore &m_store;
    AlertPresenter *m_alerts;
    RecordSearch *m_search;
    RecordList *m_list;
    bool m_editMode = false;
    int m_popoverKind = NoPopover;
    QPointer<Popover> m_popover;
};

}
