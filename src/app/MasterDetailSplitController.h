#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"

#include <QWidget>
#include <functional>

namespace lumora {

class NavigationStack;
class RecordButton;
class RecordStore;

// The records screen: the master navigation stack (record sources, record lists) on the
// left and the detail navigation stack (series list) on the right.
class MasterDetailSplitController : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    // Makes the master root (the record sources panel) for a new split container.
    using MasterRootFactory = std::function<QWidget *(MasterDetailSplitController &)>;
    static constexpr int MasterWidth = 320;

    MasterDetailSplitController(RecordStore *store, const MasterRootFactory &masterRoot, QWidget *parent = nullptr);

    RecordStore *managedObjectContext() const { return m_store; }
    NavigationStack *master() const { return m_master; }
    NavigationStack *detail() const { return m_detail; }
    // The visible panel of each side.
    QWidget *masterViewController() const;
    QWidget *visibleViewController() const;
    // The record sources panel at the root of the master side.
    QWidget *masterRoot() const;
    // The roles of the panels on screen, or null where the panel does not play it (the
    // placeholder root, the empty detail, the sources panel on top of the master side).
    SourcesRole *sourcesRole() const { return role<SourcesRole>(masterRoot()); }
    RecordListRole *recordListRole() const { return role<RecordListRole>(masterViewController()); }
    DetailRole *detailRole() const { return role<DetailRole>(visibleViewController()); }

    void pushToMasterController(QWidget *panel);
    void moveToMasterController(QWidget *panel) { pushToMasterController(panel); }
    void popMasterController();
    void pushToDetailController(QWidget *panel);

    // The default master root until the record sources panel is plugged in.
    static QWidget *makeRecordSourcesPlaceholder(MasterDetailSplitController &split);

    void setOrientation(Orientation o) override;
    void willRotateToInterfaceOrientation(Orientation o) override;
    void didRotateFromInterfaceOrientation(Orientation o) override;

public slots:
    void refreshMasterController();
    void onRecordsViewBack();
    void onRecordCell(lumora::RecordButton *button);
    void onSourceCell() {}

signals:
    void aboutRequested();
    void supportRequested();

private:
    RecordStore *m_store;
    NavigationStack *m_master;
    NavigationStack *m_detail;
};

}
