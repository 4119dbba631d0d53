#pragma once
#include "platform/Orientation.h"
#include "platform/PanelRoles.h"

#include <QWidget>

class QButtonGroup;
class QLabel;
class QProgressBar;
class QPushButton;

namespace lumora {

class RecordStore;
class StorageLimits;

// The storage panel: how much the downloaded records use, the study limit
// ("MaxNumStudies": 100, 250, 500 or ALL) and delete all (asked with alert 108 by the main
// controller).
class StorageManagementView : public QWidget, public PanelEvents, public StoragePanelRole {
    Q_OBJECT
public:
    StorageManagementView(StorageLimits &limits, QWidget *parent = nullptr);

    // Usage bar and text from the documents folder.
    void updateUsage();
    // Deletes every record with its folders (after alert 108), then shows the new usage.
    void deleteAll() override;
    void onStudiesControl(int segment);

    QProgressBar *storageProgress() const { return m_progress; }
    QLabel *infoLabel() const { return m_info; }
    QButtonGroup *maxStudiesControl() const { return m_segments; }
    int selectedSegment() const;
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *okButton() const { return m_ok; }

    // "%dMB Utilized of %.1fGB Allocated"
    static QString usageText(qint64 usedMb, qint64 freeMb);
    // The segment of a "MaxNumStudies" value: ALL 3, 500 2, 250 1, anything else 0.
    static int segmentFor(const QString &maxNumStudies);


signals:
    void deleteAllRequested();
    void closeRequested();

protected:
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    StorageLimits &m_limits;
    QWidget *m_card;
    QProgressBar *m_progress;
    QLabel *m_info;
    QButtonGroup *m_segments;
    QPushButton *m_delete;
    QPushButton *m_ok;
};

}
