/*
 * Runs a demo-account request from the send press to the stored account. onSendRequest checks the
 * e-mail address and keeps the fields. A one-time reachability probe then calls
 * checkNetworkStatus, which posts the request through a Transfer. requestFinished either creates a
 * new inactive demo account from the reply or hands over to overrideAccount when one already
 * exists. Busy and send-enabled state live in two flags whose setters signal only on change, and
 * failures show an alert or the invalid-address text and clear the busy flag.
 */
#include "accounts/DemoRequest.h"

#include "accounts/AccountManagement.h"
#include "accounts/AccountRules.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Identifiers.h"
#include "platform/Log.h"
#include "platform/Reachability.h"
#include "platform/Transfer.h"
#include "server/Endpoints.h"
#include "store/RecordStore.h"

namespace lumora {

DemoRequest::DemoRequest(RecordStore &store, AlertPresenter &alerts, QObject *parent)
    : QObject(parent)
    , m_store(store)
    , m_alerts(alerts)
{
}

DemoRequest::~DemoRequest() = default;

bool DemoRequest::checkDemoAccount() const
{
    // Existence is decided by the fixed demo id alone.
    return m_store.getAccountForID(ids::DemoAccount) != nullptr;
}

void DemoRequest::viewDidAppear()
{
    setSendEnabled(true);
    if (checkDemoAccount())
        m_alerts.showAlert(alert::SingleDemo);
}

void DemoRequest::setBusy(bool busy)
{
    // Emitting only on a real change keeps repeated calls from resignalling the indicator.
    if (m_busy != busy) {
        m_busy = busy;
        emit busyChanged(busy);
    }
}

void DemoRequest::setSendEnabled(bool enabled)
{
    if (m_sendEnabled != enabled) {
        m_sendEnabled = enabled;
        emit sendEnabledChanged(enabled);
    }
}

bool DemoRequest::onSendRequest(const DemoGatewayRules::DemoRequestFields &fields)
{
    // The controls enter the busy state before validation; the invalid branch below restores both
    // busy and send.
    setSendEnabled(false);
    setBusy(true);
    emit informationTextChanged(SentText);
    emit emailInvalidChanged(false);
    if (!DemoGatewayRules::isValidEmail(fields.emailAddress)) {
        emit emailInvalidChanged(true);
        emit informationTextChanged(InvalidEmailText);
        setBusy(false);
        setSendEnabled(true);
        return false;
    }
    // The fields are kept because the request body and the account username are built later, after
    // the probe answers.
    m_fields = fields;
    // The probe is tied to this object, which lets cancel drop it before checkNetworkStatus runs.
    Reachability::probeOnce(Reachability::publicHost(), this,
                            [this](Reachability::Status status) { checkNetworkStatus(status); });
    return true;
}

void DemoRequest::checkNetworkStatus(Reachability::Status status)
{
    setBusy(true);
    LOG(Reachability::describe(status));
    if (Reachability::isReachable(status)) {
        sendRequest();
        return;
    }
    m_alerts.showAlert(alert::NoInternet);
    setBusy(false);
    setSendEnabled(true);
}

void DemoRequest::sendRequest()
{
    // Any earlier Transfer in request is replaced; the unique_ptr owns the new one until
    // requestFinished or requestFailed releases it.
    request = std::make_unique<Transfer>();
    connect(request.get(), &Transfer::finished, this, &DemoRequest::requestFinished);
    connect(request.get(), &Transfer::failed, this, &DemoRequest::requestFailed);
    request->start(DemoGatewayRules::post(Endpoints::requestDemoURL(), DemoGatewayRules::requestDemoBody(m_fields)));
}

void DemoRequest::cancel()
{
    Reachability::dropProbe(this);
    if (request) {
        request->cancel();
        request.reset();
    }
}

void DemoRequest::requestFinished()
{
    // Status and body are read before the Transfer is released, and the body is kept because
    // overrideAccount parses it again.
    const int status = request->statusCode();
    m_responseString = QString::fromUtf8(request->body());
    // This slot runs inside the Transfer's own signal, so it is released and deleted later rather
    // than destroyed at once.
    request.release()->deleteLater();
    // Only 200 counts as success; a 201 or 204 also ends in the DemoError alert.
    if (status != 200) {
        setSendEnabled(true);
        m_alerts.showAlert(alert::DemoError);
        setBusy(false);
        return;
    }
    const auto reply = DemoGatewayRules::parseObject(m_responseString.toUtf8());
    if (!DemoGatewayRules::isValidDemoReply(reply)) {
        setBusy(false);
        m_alerts.showAlert(alert::InvalidResponse);
        setSendEnabled(true);
        return;
    }
    // An existing demo account is overwritten in place instead of a second one being added with
    // the same id.
    if (checkDemoAccount()) {
        overrideAccount();
        return;
    }
    auto account = m_store.insertNew<Account>();
    account->setAccountId(ids::DemoAccount);
    account->setName(ids::DemoAccountName);
    account->setServer(DemoGatewayRules::demoServer(*reply));
    account->setUsername(m_fields.emailAddress);
    // Both new and overwritten demo accounts are stored inactive; a failed save is only logged, so
    // the completion alert still appears.
    account->setActive(false);
    QString error;
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed saving new Demo Account: %1"), error);
    setSendEnabled(true);
    m_alerts.showAlert(alert::DemoRequestComplete);
    setBusy(false);
    emit closeRequested();
}

void DemoRequest::requestFailed()
{
    // request may already be empty here, so the release is guarded.
    if (request)
        request.release()->deleteLater();
    m_alerts.showAlert(alert::DemoError);
    setBusy(false);
    setSendEnabled(true);
}

void DemoRequest::overrideAccount()
{
    // overrideAccount is public, so it looks the account up itself; a missing one ends with
    // DemoError.
    const AccountPtr demo = m_store.getAccountForID(ids::DemoAccount);
    if (!demo) {
        m_alerts.showAlert(alert::DemoError);
        setBusy(false);
        return;
    }
    // The old account's patients are deleted before its server changes, so none of its records
    // stay under the new server.
    AccountManagement::removePatientsOf(m_store, demo, QStringLiteral("overrideAccount (RequestDemo) - error deleting patients"));
    const auto reply = DemoGatewayRules::parseObject(m_responseString.toUtf8());
    // value_or lets an unparsable stored reply give demoServer an empty object instead of
    // stopping.
    demo->setServer(DemoGatewayRules::demoServer(reply.value_or(QJsonObject())));
    demo->setPassword(QString());
    demo->setUsername(m_fields.emailAddress);
    demo->setActive(false);
    QString error;
    if (!m_store.save(&error))
        LOG(QStringLiteral("Failed saving Demo Account: %1"), error);
    m_alerts.showAlert(alert::DemoRequestComplete);
    // Emitted before closeRequested, so the series list is cleared first.
    emit clearSeriesViewRequested();
    emit closeRequested();
    setBusy(false);
}

}
