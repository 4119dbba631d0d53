#pragma once
#include <QString>
#include <QVariantMap>

class QLabel;
class QWidget;

namespace lumora {

class RecordButton;

// What the main controller and the split container ask of a panel, one small interface per
// role. A panel implements the roles it plays; callers reach it through dynamic_cast to the
// role, so renaming or removing an operation fails to compile instead of silently doing
// nothing.

// The record list on the master side.
class RecordListRole {
public:
    virtual ~RecordListRole() = default;
    virtual void updateTableView() = 0;
    virtual void handleSearchForTerm(const QString &term) = 0;
    virtual void setTextInSearchBar(const QString &text) = 0;
    virtual void onReload() = 0;
};

// The record sources panel at the root of the master side.
class SourcesRole {
public:
    virtual ~SourcesRole() = default;
    virtual void refreshAccounts() = 0;
    virtual void clearNumRecords() = 0;
    virtual void clearSeriesView() = 0;
    virtual void onRecordCell(RecordButton *button) = 0;
    virtual void clickDemoAccountSource() = 0;
};

// The detail side of the records screen: the series list of the study last tapped.
class DetailRole {
public:
    virtual ~DetailRole() = default;
    virtual void loadOnlineSeries(const QString &studyId) = 0;
    virtual void loadLocalSeries(const QString &studyId) = 0;
    virtual void refreshTable() = 0;
    virtual void clearTable() = 0;
    virtual void changeFilterStatus() = 0;
    virtual int seriesCount() const = 0;
    // The "n Record(s)" label and the pointer to the record list, which the sources panel
    // updates as the record list changes.
    virtual QLabel *numRecordsLabel() const = 0;
    virtual QWidget *recordsPointer() const = 0;
};

// A panel that can be playing (a slideshow) and must stop when something is laid over it.
class PlayingRole {
public:
    virtual ~PlayingRole() = default;
    virtual void stopPlay() = 0;
};

// The stack viewer: opened at a slice position (from the grid); the header panel shows the
// header of the slice on screen.
class StackRole : public PlayingRole {
public:
    virtual void makeIndex(int position) = 0;
    virtual QVariantMap dicomDictionary() const = 0;
};

// The account management panel.
class AccountPanelRole {
public:
    virtual ~AccountPanelRole() = default;
    virtual void focusOnPasswordField() = 0;
    virtual void deleteAccount() = 0;
    virtual void overrideAccount() = 0;
};

// The storage panel.
class StoragePanelRole {
public:
    virtual ~StoragePanelRole() = default;
    virtual void deleteAll() = 0;
};

// The getting-started panel.
class GettingStartedRole {
public:
    virtual ~GettingStartedRole() = default;
    virtual void enableButtons(bool enabled) = 0;
    virtual void installSampleData() = 0;
};

// The role `T` of `panel`, or null when it does not play it.
template <typename T> T *role(QWidget *panel) { return dynamic_cast<T *>(panel); }

}
