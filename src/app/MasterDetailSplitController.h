#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"
#include "platform/Popover.h"
#include "store/Records.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <functional>

class QLabel;

namespace lumora {

class AlertPresenter;
class ContentFetch;
class DocumentView;
class NavigationStack;
class RecordButton;
class RecordStore;
struct TransferError;

// The records screen: the master navigation stack (record sources, record lists) on the
// left and the detail navigation stack (series list) on the right, and the document popover
// in which a clinical document tapped in the record list is shown.
class MasterDetailSplitController : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    // Makes the master root (the record sources panel) for a new split container.
    using MasterRootFactory = std::function<QWidget *(MasterDetailSplitController &)>;
    // The master column takes a third of the width, within these bounds; detail the rest.
    static constexpr int MinMasterWidth = 280;
    static constexpr int MaxMasterWidth = 420;
    static int masterWidthFor(int width);
    // The document popover: square, centred, at most this size and this far from the edges.
    static constexpr int DocumentPopoverSize = 748;
    static constexpr int DocumentPopoverMargin = 10;
    QSize documentPopoverSize() const;

    MasterDetailSplitController(RecordStore *store, const MasterRootFactory &masterRoot, QWidget *parent = nullptr);

    RecordStore *managedObjectContext() const { return m_store; }
    NavigationStack *master() const { return m_master; }
    NavigationStack *detail() const { return m_detail; }
    // The visible panel of each side.
    QWidget *masterViewController() const;
    QWidget *visibleViewController() const;
    // The record sources panel at the root of the master side.
    QWidget *masterRoot() const;
    QWidget *masterColumn() const { return m_masterColumn; }
    // The roles of the panels on screen, or null where the panel does not play it (the
    // placeholder root, the empty detail, the sources panel on top of the master side).
    SourcesRole *sourcesRole() const { return role<SourcesRole>(masterRoot()); }
    RecordListRole *recordListRole() const { return role<RecordListRole>(masterViewController()); }
    DetailRole *detailRole() const { return role<DetailRole>(visibleViewController()); }

    void pushToMasterController(QWidget *panel);
    void moveToMasterController(QWidget *panel) { pushToMasterController(panel); }
    void popMasterController();
    void pushToDetailController(QWidget *panel);

    // Where the failures of the document fetch are shown.
    void setAlerts(AlertPresenter *alerts) { m_alerts = alerts; }

    // The document popover, while it is shown.
    Popover *popoverController() const { return m_popover; }
    DocumentView *documentView() const;
    DocumentPtr dDocument() const { return m_document; }
    PatientPtr pPatient() const { return m_patient; }
    bool isFetchingDocument() const;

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
    // Shows the stored document with that id in the popover; dismisses a shown popover instead.
    void onDocument(const QString &documentId);
    // Shows dDocument, fetching it from its server first when it has no content yet (without
    // blocking: the popover's activity indicator runs meanwhile); dismisses a shown popover
    // instead.
    void onDocumentOnline();
    // Makes the stored document with that id dDocument (and its patient pPatient).
    void saveDocument(const QString &documentId);

signals:
    void aboutRequested();
    void supportRequested();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // A tapped document row: from the store when its content is there, else from its server.
    void openDocument(const QString &documentId);
    DocumentView *presentDocumentPopover();
    void onDocumentFetched(const QByteArray &bytes);
    void onDocumentFailed(const TransferError &error);

    RecordStore *m_store;
    QWidget *m_masterColumn;
    QLabel *m_emptyImage;
    QPixmap m_emptyPicture;
    NavigationStack *m_master;
    NavigationStack *m_detail;
    AlertPresenter *m_alerts = nullptr;
    QWidget *m_documentAnchor;
    QPointer<Popover> m_popover;
    DocumentPtr m_document;
    PatientPtr m_patient;
    ContentFetch *m_documentConnection;
    DocumentPtr m_fetching;
};

}
