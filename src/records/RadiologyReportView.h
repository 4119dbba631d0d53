#pragma once
#include "platform/Orientation.h"
#include "store/Records.h"

#include <QWidget>
#include <memory>

class QLabel;
class QPushButton;
class QTextBrowser;

namespace Ui {
class RadiologyReportView;
}

namespace lumora {

class ActivityIndicator;
class AlertPresenter;
class ContentFetch;
class RecordStore;
struct TransferError;

// The full-screen report panel. A report the study already holds is shown from its scratch
// file without any network access; otherwise the panel fetches it with the sign-in of the
// study's account, shows it and keeps it in the study. A failed fetch raises alert 101, 109
// or 115 and leaves the panel empty until it is closed.
class RadiologyReportView : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    RadiologyReportView(RecordStore &store, AlertPresenter *alerts, QWidget *parent = nullptr);
    ~RadiologyReportView() override;

    // Shows the report of the study with that id (onRadiologyReport:).
    void showReport(const QString &studyId);
    void loadURL(const QString &url);

    QTextBrowser *webView() const;
    ActivityIndicator *loading() const { return m_loading; }
    QPushButton *closeButton() const;
    QLabel *studyLabel() const;
    StudyPtr sStudy() const { return m_study; }
    bool demoAccount() const { return m_demoAccount; }
    bool isLoading() const { return m_busy; }

    // The panel is sized by the main controller; it keeps the orientation it was told.
    void setOrientation(Orientation o) override { m_orientation = o; }
    Orientation orientation() const { return m_orientation; }
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }

signals:
    // onCloseRadiologyReport
    void closeRadiologyReport();
    // The report is on screen.
    void reportShown();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    // Writes the report to "/TEMP/report.txt" and shows that file; false when it cannot be
    // written.
    bool showFromScratchFile(const QByteArray &report);
    void onFetched(const QByteArray &bytes);
    void onFailed(const TransferError &error);
    void setLoading(bool on);

    std::unique_ptr<Ui::RadiologyReportView> ui;
    RecordStore &m_store;
    AlertPresenter *m_alerts;
    ActivityIndicator *m_loading;
    ContentFetch *m_connection;
    StudyPtr m_study;
    QString m_user;
    QString m_passwd;
    bool m_demoAccount = false;
    bool m_busy = false;
    Orientation m_orientation = Orientation::Portrait;
};

}
