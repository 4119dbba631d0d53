#pragma once
#include "platform/Reachability.h"
#include "store/Records.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariantList>
#include <memory>
#include <optional>

namespace lumora {

class AlertPresenter;
class RecordStore;
class Transfer;
struct TransferError;

// What the account panel does, without widgets: filling the form from the stored account,
// validation, the reachability wait and the credentials check ("VerifyCredentials"),
// saving, replacing the demo account, deleting an account with its patients, and the demo
// patients request ("RetrieveDemoPatients"). Alerts go through the injected presenter;
// everything the panel shows changes through the signals.
class AccountManagement : public QObject {
    Q_OBJECT
public:
    enum Field { NameField, AddressField, UsernameField, PasswordField };

    struct Form {
        QString name;
        QString address;
        QString username;
        QString password;
        bool ssl = false;
    };

    // What the stored account puts into the form. The address and the switch stay as they
    // were (nothing here) when the stored server has neither scheme.
    struct Filling {
        QString name;
        QString username;
        QString password;
        std::optional<QString> address;
        std::optional<bool> ssl;
    };

    AccountManagement(RecordStore &store, AlertPresenter &alerts, const QString &accountId, QObject *parent = nullptr);
    ~AccountManagement() override;

    QString accountId() const { return m_accountId; }
    AccountPtr account() const { return aAccount; }
    bool isNewAccount() const;
    bool isDemoAccount() const;
    // The stored account's values; nothing for a new account or an id that is not stored.
    std::optional<Filling> filling() const;

    // Validates and starts the check. Returns the blank fields; the check starts only when
    // there are none. An address that is empty once its scheme is removed counts as blank.
    QList<Field> onAddAccount(const Form &form);
    // The demo account's patients button: network, credentials, then the patients list.
    void onSamplePatients(const Form &form);
    // After Yes on alert 112: the stored demo account takes the form's values.
    void overrideAccount(const Form &form);
    // The delete button: asks with alert 107.
    void onDeleteAccount();
    // After Yes on alert 107: the account goes with its patients and their image folders.
    void deleteAccount();

    bool checkDemoAccount() const;
    static QString createUUID();

    bool isBusy() const { return m_busy; }
    bool patientsTest() const { return m_patientsTest; }
    bool gotAuthChallenge() const { return m_gotAuthChallenge; }

    // The demo gateway's host marker (a deployment setting).
    static QString demoGatewayMarker();
    // Deletes every patient that owns one of the account's studies, with the image folders
    // of the patients' studies, and saves (logging `failureLog` on failure).
    static void removePatientsOf(RecordStore &store, const AccountPtr &account, const QString &failureLog);
    // The host name part of a normalised address ("h:8042/base" -> "h").
    static QString hostOf(const QString &address);

signals:
    void busyChanged(bool busy);
    void patientsButtonEnabledChanged(bool enabled);
    // closeAccountManagement: the panel is done (saved, deleted, or No on alert 112).
    void closeRequested();
    void demoPatientsReady(const QVariantList &patients);

private:
    void setBusy(bool busy);
    void waitForReachability(const QString &host);
    void onReachability(Reachability::Status status);
    void startCredentialsCheck();
    void onCheckFinished();
    void onCheckFailed();
    void saveAccount();
    void requestDemoPatients();
    void onPatientsFinished();
    void onPatientsFailed();
    void endPatientsRequest(int alert);

    RecordStore &m_store;
    AlertPresenter &m_alerts;
    QString m_accountId;
    AccountPtr aAccount;
    Form m_form;
    bool m_busy = false;
    bool m_gotAuthChallenge = false;
    bool m_patientsTest = false;
    std::unique_ptr<Transfer> connection;
    std::unique_ptr<Transfer> request;
};

}
