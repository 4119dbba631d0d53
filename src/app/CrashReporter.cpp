/*
 * Offers the crash reports of earlier runs to the user one at a time and posts the ones the user
 * agrees to send. start() collects the reports into m_pending, installs the capture handlers and
 * offers the first one. The alert's answer leads to send() or dontSend(), and both end by offering
 * the next report. m_offered stops a second alert while one is open. m_transfer exists only while
 * a post is on its way and stops a second send. Each connectionOpened given to the delegate is
 * matched by one connectionClosed, in finishSend or the destructor.
 */
#include "app/CrashReporter.h"

#include "app/CrashCapture.h"
#include "platform/AlertSink.h"
#include "platform/Deployment.h"
#include "platform/Log.h"
#include "platform/Paths.h"
#include "platform/Transfer.h"

#include <QDir>
#include <QFile>

namespace lumora {

CrashReporter::CrashReporter(QString submissionAddress, CrashReporterDelegate *delegate)
    : m_address(std::move(submissionAddress)), m_delegate(delegate)
{
}

CrashReporter::~CrashReporter()
{
    // A send still on its way goes with us: its activity ends here.
    if (m_transfer && m_delegate)
        m_delegate->connectionClosed();
}

QString CrashReporter::reportsDir() { return Paths::libraryDir() + QStringLiteral("/CrashReports"); }

QString CrashReporter::submissionAddress()
{
    // A non-empty LUMORA_CRASH_URL wins; an empty one counts as unset.
    const QString overridden = qEnvironmentVariable("LUMORA_CRASH_URL");
    return overridden.isEmpty() ? Deployment::value("LUMORA_CRASH_SUBMIT_URL") : overridden;
}

bool CrashReporter::acceptable(const QUrl &url)
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    return url.scheme() == QLatin1String("https") || (url.scheme() == QLatin1String("http") && url.host() == QLatin1String("127.0.0.1"));
}

void CrashReporter::start()
{
    // The folder is made first because capture needs it to exist, and collecting runs before
    // install so that only files from earlier runs are read.
    QDir().mkpath(reportsDir());
    m_pending = collectCrashReports(reportsDir());
    crashcapture::install(reportsDir());
    if (!m_pending.isEmpty())
        LOG(QStringLiteral("Found %1 crash report(s) from an earlier run"), m_pending.size());
    offerNext();
}

void CrashReporter::offerNext()
{
    if (m_pending.isEmpty() || m_offered)
        return;
    AlertSink::Question question;
    question.title = QStringLiteral("Lumora Ended Unexpectedly");
    question.message = QStringLiteral(
        "Lumora ended unexpectedly the last time it ran. Send this report to help fix the problem? It holds "
        "only the program's own details (shown below), no patient data.");
    question.details = m_pending.first().text();
    question.yes = QStringLiteral("Send");
    question.no = QStringLiteral("Don't Send");
    QPointer<CrashReporter> self(this);
    // QPointer drops the answer when the reporter is gone before the user replies; m_offered keeps
    // what ask returns.
    m_offered = AlertSink::ask(question, [self](bool yes) {
        if (!self)
            return;
        if (yes)
            self->send();
        else
            self->dontSend();
    });
}

void CrashReporter::dontSend()
{
    if (m_pending.isEmpty())
        return;
    // A declined report is deleted from disk.
    QFile::remove(m_pending.takeFirst().file);
    m_offered = false;
    offerNext();
}

void CrashReporter::send()
{
    if (m_pending.isEmpty() || m_transfer)
        return;
    const QUrl url(m_address);
    // An unusable address ends the send at once as undelivered: the report leaves the list for
    // this run but stays on disk.
    if (!acceptable(url)) {
        LOG(QStringLiteral("Crash reports are not sent: the submission address must be https (or http to 127.0.0.1)"));
        finishSend(false);
        return;
    }
    Transfer::Request request;
    request.url = m_address;
    request.method = Transfer::Method::Post;
    request.body = m_pending.first().text().toUtf8();
    request.headers << qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8"));
    // One request now and none for a long time: the connection need not stay open.
    request.headers << qMakePair(QByteArray("Connection"), QByteArray("close"));
    const QString token = Deployment::value("LUMORA_CRASH_SUBMIT_TOKEN");
    if (!token.isEmpty())
        request.headers << qMakePair(QByteArray("Authorization"), QByteArray("Bearer ") + token.toUtf8());
    request.maxBytes = 64 * 1024;
    m_transfer = std::make_unique<Transfer>();
    connect(m_transfer.get(), &Transfer::finished, this, [this] {
        const int status = m_transfer->statusCode();
        // Only a 2xx status counts as delivered: 204 deletes the report, while 302 or 500 keeps
        // it.
        if (status < 200 || status > 299)
            LOG(QStringLiteral("The crash report was not accepted (status %1); it is kept"), status);
        finishSend(status >= 200 && status <= 299);
    });
    connect(m_transfer.get(), &Transfer::failed, this, [this](const TransferError &error) {
        LOG(QStringLiteral("The crash report could not be sent (%1 %2); it is kept"), error.domain, error.code);
        finishSend(false);
    });
    if (m_delegate)
        m_delegate->connectionOpened();
    m_transfer->start(request);
}

void CrashReporter::finishSend(bool delivered)
{
    if (m_transfer) {
        // finishSend runs from the Transfer's own signal, so the Transfer is deleted later rather
        // than at once, while it is still emitting.
        m_transfer.release()->deleteLater();
        if (m_delegate)
            m_delegate->connectionClosed();
    }
    if (delivered && !m_pending.isEmpty())
        QFile::remove(m_pending.takeFirst().file);
    else if (!m_pending.isEmpty())
        m_pending.removeFirst();   // kept on disk for the next start, not offered again now
    m_offered = false;
    emit sendFinished(delivered);
    // Each ending, delivered or not, moves on to the next report in the list.
    offerNext();
}

}
