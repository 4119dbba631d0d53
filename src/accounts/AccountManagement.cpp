/*
 * Drives the account panel. It checks the form, waits for the host to answer a reachability probe,
 * then verifies the credentials with a Transfer before saving, updating or removing account
 * records in the RecordStore. The sample-patients path runs the same probe and credential check
 * but ends by asking the demo gateway for its patients. busyChanged and
 * patientsButtonEnabledChanged track each request, and each failure path shows an alert and ends
 * busy. aAccount holds the edited record and stays null for a new account.
 */
#include "accounts/AccountManagement.h"

#include "accounts/AccountRules.h"
#include "accounts/DemoGatewayRules.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Deployment.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "store/RecordFiles.h"
#include "store/RecordStore.h"

#include <QCoreApplication>
#include <QSet>
#include <QUrl>
#include <QUuid>

namespace lumora {

AccountManagement::AccountManagement(RecordStore &store, AlertPresenter &alerts, const QString &accountId, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_alerts(alerts)
    , m_accountId(accountId)
{
    // Only an existing account is looked up; for the new-account id aAccount stays null, so
    // filling() returns nothing and deleteAccount does nothing.
    if (!isNewAccount())
        aAccount = m_store.getAccountForID(m_accountId);
}

AccountManagement::~AccountManagement() = default;

bool AccountManagement::isNewAccount() const { return m_accountId == ids::NewAccount; }

bool AccountManagement::isDemoAccount() const { return m_accountId == ids::DemoAccount; }

std::optional<AccountManagement::Filling> AccountManagement::filling() const
{
    if (!aAccount)
        return std::nullopt;
    Filling f;
    f.name = aAccount->name();
    f.username = aAccount->username();
    f.password = aAccount->password();
    const QString server = aAccount->server();
    if (server.startsWith(QStringLiteral("http://"))) {
        f.address = server.mid(7);
        f.ssl = false;
    } else if (server.startsWith(QStringLiteral("https://"))) {
        f.address = server.mid(8);
        f.ssl = true;
    }
    return f;
}

QString AccountManagement::demoGatewayMarker() { return Deployment::value("LUMORA_DEMO_GATEWAY_HOST"); }

QString AccountManagement::hostOf(const QString &address)
{
    // The monitor takes a host name; the address may carry a port and a base path.
    const QUrl url(QStringLiteral("http://") + address);
    return url.isValid() && !url.host().isEmpty() ? url.host() : address;
}

bool AccountManagement::checkDemoAccount() const
{
    return m_store.getAccountForID(ids::DemoAccount) != nullptr;
}

QString AccountManagement::createUUID()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

// Emits only on a change, so repeated calls with the same value send no signal.
void AccountManagement::setBusy(bool busy)
{
    if (m_busy == busy)
        return;
    m_busy = busy;
    emit busyChanged(busy);
}

QList<AccountManagement::Field> AccountManagement::onAddAccount(const Form &form)
{
    // Cleared so a challenge from an earlier attempt cannot turn a later connection failure into
    // an authentication alert.
    m_gotAuthChallenge = false;
    QList<Field> blank;
    if (AccountRules::isBlank(form.name))
        blank << NameField;
    // An address also counts as blank when either normalisation leaves nothing.
    if (AccountRules::isBlank(form.address) || AccountRules::normaliseAddress(form.address).isEmpty()
        || AccountRules::normaliseForSaving(form.address).isEmpty())
        blank << AddressField;
    if (AccountRules::isBlank(form.username))
        blank << UsernameField;
    if (AccountRules::isBlank(form.password))
        blank << PasswordField;
    // With any blank field the caller gets the list to mark and nothing starts; an empty list
    // means the check has begun.
    if (!blank.isEmpty())
        return blank;

    m_form = form;
    setBusy(true);
    waitForReachability(hostOf(AccountRules::normaliseAddress(form.address)));
    return blank;
}

void AccountManagement::onSamplePatients(const Form &form)
{
    m_form = form;
    setBusy(true);
    m_patientsTest = true;
    m_gotAuthChallenge = false;
    emit patientsButtonEnabledChanged(false);
    // The sample path probes the public host rather than the address in the form.
    waitForReachability(Reachability::publicHost());
}

void AccountManagement::waitForReachability(const QString &host)
{
    Reachability::probeOnce(host, this, [this](Reachability::Status status) { onReachability(status); });
}

void AccountManagement::onReachability(Reachability::Status status)
{
    LOG(Reachability::describe(status));
    if (Reachability::isReachable(status)) {
        startCredentialsCheck();
        return;
    }
    m_alerts.showAlert(alert::FailedToConnect);
    setBusy(false);
    m_patientsTest = false;
    emit patientsButtonEnabledChanged(true);
}

void AccountManagement::startCredentialsCheck()
{
    connection = std::make_unique<Transfer>();
    const QString user = m_form.username;
    const QString password = AccountRules::trimPassword(m_form.password);
    // The provider is called only when the server asks for credentials, so each call records that
    // a challenge happened; onCheckFailed uses that to choose between the authentication and
    // connection alerts.
    connection->setCredentialProvider([this, user, password]() -> std::optional<Credential> {
        m_gotAuthChallenge = true;
        return Credential{user, password};
    });
    connect(connection.get(), &Transfer::finished, this, &AccountManagement::onCheckFinished);
    connect(connection.get(), &Transfer::failed, this, &AccountManagement::onCheckFailed);
    connect(connection.get(), &Transfer::authenticationCancelled, this, [this] { m_gotAuthChallenge = true; });

    Transfer::Request req;
    req.url = Endpoints::verifyCredentialsURL(AccountRules::scheme(m_form.ssl),
                                              AccountRules::normaliseForSaving(m_form.address),
                                              QCoreApplication::applicationVersion());
    req.persistence = Credential::Persistence::Connection;
    connection->start(req);
}

void AccountManagement::onCheckFailed()
{
    if (connection && connection->wasChallenged())
        m_gotAuthChallenge = true;
    // release() hands the Transfer to deleteLater, so it is destroyed after its signal returns
    // rather than inside it.
    if (connection)
        connection.release()->deleteLater();
    m_alerts.showAlert(m_gotAuthChallenge ? alert::AuthenticationFailed : alert::FailedToConnect);
    setBusy(false);
    if (m_patientsTest) {
        emit patientsButtonEnabledChanged(true);
        m_patientsTest = false;
    }
}

void AccountManagement::onCheckFinished()
{
    if (connection)
        connection.release()->deleteLater();
    // The credential check is shared, and m_patientsTest decides whether it ends in the patient
    // request or in saving the account.
    if (m_patientsTest)
        requestDemoPatients();
    else
        saveAccount();
}

void AccountManagement::saveAccount()
{
    const QString address = AccountRules::normaliseForSaving(m_form.address);
    const QString server = AccountRules::scheme(m_form.ssl) + address;
    const QString password = AccountRules::trimPassword(m_form.password);
    // Every branch writes the same fields; only the record, its name and the log line differ.
    const auto write = [&](const AccountPtr &account, const QString &name, const QString &failureLog) {
        account->setName(name);
        account->setPassword(password);
        account->setServer(server);
        account->setUsername(m_form.username);
        account->setActive(false);
        QString error;
        if (!m_store.save(&error))
            LOG(failureLog, error);
    };

    // An edited account is updated in place. Otherwise a demo-gateway address makes the single
    // demo account, and any other address makes a new account with a fresh upper-case UUID.
    if (aAccount) {
        write(aAccount, m_form.name, QStringLiteral("Failed updating Online Account: %1"));
    } else if (AccountRules::isDemoGatewayAddress(address, demoGatewayMarker())) {
        if (checkDemoAccount()) {
            // The busy indicator keeps turning until the user answers.
            m_alerts.showAlert(alert::SingleDemo);
            return;
        }
        auto account = m_store.insertNew<Account>();
        account->setAccountId(ids::DemoAccount);
        write(account, ids::DemoAccountName, QStringLiteral("Failed saving Demo Account: %1"));
    } else {
        auto account = m_store.insertNew<Account>();
        account->setAccountId(createUUID());
        write(account, m_form.name, QStringLiteral("Failed saving Online Account: %1"));
    }
    setBusy(false);
    emit closeRequested();
}

void AccountManagement::removePatientsOf(RecordStore &store, const AccountPtr &account, const QString &failureLog)
{
    // Patients are matched to the account through each study's owner by patientId; a patient with
    // no study of this account stays.
    const auto studies = account->studies();
    if (studies.empty())
        return;
    std::vector<PatientPtr> marked;
    for (const PatientPtr &patient : store.patients()) {
        for (const StudyPtr &study : studies) {
            const PatientPtr owner = study->owner();
            if (owner && owner->patientId() == patient->patientId()) {
                marked.push_back(patient);
                break;
            }
        }
    }
    // Every study of a deleted patient goes with it, so every one of their folders goes too.
    for (const PatientPtr &patient : marked) {
        for (const StudyPtr &study : patient->studies())
            RecordFiles::deleteImagesForStudy(*study);
        store.remove(patient);
    }
    // One save follows all the removals, and a failure is only logged.
    if (!store.save())
        LOG(failureLog);
}

void AccountManagement::overrideAccount(const Form &form)
{
    m_form = form;
    // Overwrites the stored demo account with the form's values after dropping its patients; with
    // no demo account it alerts and ends busy.
    const AccountPtr demo = m_store.getAccountForID(ids::DemoAccount);
    if (!demo) {
        m_alerts.showAlert(alert::DemoError);
        setBusy(false);
        return;
    }
    removePatientsOf(m_store, demo, QStringLiteral("deleteAccount - error deleting patients"));
    // The id and name are set again so the record ends as the demo account whatever it held
    // before.
    demo->setAccountId(ids::DemoAccount);
    demo->setName(ids::DemoAccountName);
    demo->setPassword(AccountRules::trimPassword(form.password));
    demo->setServer(AccountRules::serverText(form.ssl, form.address));
    demo->setUsername(form.username);
    demo->setActive(false);
    QString error;
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed saving Demo Online Account: %1"), error);
    emit closeRequested();
    setBusy(false);
}

void AccountManagement::onDeleteAccount()
{
    m_alerts.showAlert(alert::DeleteAccount);
}

void AccountManagement::deleteAccount()
{
    if (!aAccount)
        return;
    removePatientsOf(m_store, aAccount, QStringLiteral("deleteAccount - error deleting patients"));
    // removePatientsOf has already saved its removals; the save below commits the removal of the
    // account itself.
    m_store.remove(aAccount);
    QString error;
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed committing delete Account: %1"), error);
    // Cleared so a second deleteAccount on this panel does nothing.
    aAccount.reset();
    emit closeRequested();
}

void AccountManagement::requestDemoPatients()
{
    // Cleared here because the patient request is the last step of the sample path.
    m_patientsTest = false;
    const AccountPtr demo = m_store.getAccountForID(ids::DemoAccount);
    if (!demo) {
        // Nothing to ask for; give the button back rather than leave the panel spinning.
        setBusy(false);
        emit patientsButtonEnabledChanged(true);
        return;
    }
    request = std::make_unique<Transfer>();
    connect(request.get(), &Transfer::finished, this, &AccountManagement::onPatientsFinished);
    connect(request.get(), &Transfer::failed, this, &AccountManagement::onPatientsFailed);
    request->start(DemoGatewayRules::post(Endpoints::demoPatientsURL(),
                                          DemoGatewayRules::retrieveDemoPatientsBody(demo->username())));
}

void AccountManagement::onPatientsFinished()
{
    // Status and body are read before the Transfer is released; a missing request counts as status
    // 0 and so as a failure.
    const int status = request ? request->statusCode() : 0;
    const QByteArray body = request ? request->body() : QByteArray();
    if (request)
        request.release()->deleteLater();
    if (status != 200) {
        endPatientsRequest(alert::DemoError);
        return;
    }
    // Every 200 reply ends busy and gives the button back, whether or not the body turns out
    // valid.
    setBusy(false);
    const auto reply = DemoGatewayRules::parseObject(body);
    emit patientsButtonEnabledChanged(true);
    if (!DemoGatewayRules::isValidPatientsReply(reply)) {
        m_alerts.showAlert(alert::InvalidResponse);
        return;
    }
    emit demoPatientsReady(DemoGatewayRules::patients(*reply));
}

void AccountManagement::onPatientsFailed()
{
    if (request)
        request.release()->deleteLater();
    endPatientsRequest(alert::DemoError);
}

// Shared end of a failed patient request: the button comes back, the alert shows and busy ends.
void AccountManagement::endPatientsRequest(int alert)
{
    emit patientsButtonEnabledChanged(true);
    m_alerts.showAlert(alert);
    setBusy(false);
}

}
