#pragma once
#include "accounts/DemoGatewayRules.h"
#include "platform/Reachability.h"

#include <QObject>
#include <QString>
#include <memory>

namespace lumora {

class AlertPresenter;
class RecordStore;
class Transfer;

// What the demo request panel does, without widgets: the e-mail check, the network test,
// the "RequestDemo" message, and from a valid reply a new or replaced demo account.
class DemoRequest : public QObject {
    Q_OBJECT
public:
    static inline const QString SentText = QStringLiteral(
        "* Account Password will sent to the email address provided above. Please ensure that you provided an "
        "address you will have access to.");
    static inline const QString InvalidEmailText = QStringLiteral("Please provide a valid email address.");

    DemoRequest(RecordStore &store, AlertPresenter &alerts, QObject *parent = nullptr);
    ~DemoRequest() override;

    // Once the panel is on screen: alert 112 when a demo account exists.
    void viewDidAppear();
    // The send button. False when the e-mail address is refused (nothing is sent).
    bool onSendRequest(const DemoGatewayRules::DemoRequestFields &fields);
    // Low memory: the pending request goes without any callback.
    void cancel();

    bool checkDemoAccount() const;
    // A valid reply while a demo account exists: that account takes the reply's server and
    // the typed address, loses its password and its patients, keeps its id and name.
    void overrideAccount();

    bool isBusy() const { return m_busy; }
    bool isSendEnabled() const { return m_sendEnabled; }
    QString responseString() const { return m_responseString; }

signals:
    void busyChanged(bool busy);
    void sendEnabledChanged(bool enabled);
    void informationTextChanged(const QString &text);
    // True turns the e-mail label red, false black.
    void emailInvalidChanged(bool invalid);
    // closeRequestDemo: the panel is done and the sources panel reloads its accounts.
    void closeRequested();
    // The series list on the detail side shows nothing that may belong to the old account.
    void clearSeriesViewRequested();

private:
    void setBusy(bool busy);
    void setSendEnabled(bool enabled);
    void checkNetworkStatus(Reachability::Status status);
    void sendRequest();
    void requestFinished();
    void requestFailed();

    RecordStore &m_store;
    AlertPresenter &m_alerts;
    DemoGatewayRules::DemoRequestFields m_fields;
    QString m_responseString;
    bool m_busy = false;
    bool m_sendEnabled = true;
    std::unique_ptr<Transfer> request;
};

}
