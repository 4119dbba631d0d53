/*
 * Shows one study's radiology report. A report the study already holds is shown straight away;
 * otherwise it is fetched with the account's sign-in while a loading indicator covers the view.
 * Every shown report passes through a scratch file, is read back and decoded into the text view,
 * and then reportShown is emitted. A fetched report is stored in the study only after it was
 * shown. A failed fetch either says in the text that the server has none or raises an alert.
 */
#include "records/RadiologyReportView.h"

#include "platform/ActivityIndicator.h"
#include "platform/AlertCodes.h"
#include "platform/AlertPresenter.h"
#include "platform/Log.h"
#include "records/ContentFetch.h"
#include "records/DocumentConverter.h"
#include "records/ScratchFiles.h"
#include "server/Endpoints.h"
#include "server/FetchRules.h"
#include "store/RecordStore.h"
#include "ui_RadiologyReportView.h"

#include <QFile>

namespace lumora {

RadiologyReportView::RadiologyReportView(RecordStore &store, AlertPresenter *alerts, QWidget *parent)
    : QWidget(parent), ui(std::make_unique<Ui::RadiologyReportView>()), m_store(store), m_alerts(alerts),
      m_connection(new ContentFetch(this))
{
    ui->setupUi(this);
    setAttribute(Qt::WA_StyledBackground);
    ui->topBar->setAttribute(Qt::WA_StyledBackground);
    ui->webView->setAccessibleName(tr("Radiology report text"));
    ui->imageView->setAccessibleName(ui->imageView->text());
    ui->studyLabel->setAccessibleName(tr("Study"));
    ui->closeButton->setAccessibleName(tr("Close report"));
    ui->closeButton->setCursor(Qt::PointingHandCursor);
    // The indicator is centered by resizeEvent and is raised above the text only while it is
    // visible.
    m_loading = new ActivityIndicator(this, QColor(0x1f, 0x3b, 0x57));
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->setAccessibleName(tr("Loading"));
    m_loading->setProperty("lumoraOverlay", true); // over the text while it loads
    m_loading->hide();
    connect(ui->closeButton, &QPushButton::clicked, this, &RadiologyReportView::closeRadiologyReport);
    connect(m_connection, &ContentFetch::fetched, this, &RadiologyReportView::onFetched);
    connect(m_connection, &ContentFetch::failed, this, &RadiologyReportView::onFailed);
}

RadiologyReportView::~RadiologyReportView() = default;

QTextBrowser *RadiologyReportView::webView() const { return ui->webView; }
QPushButton *RadiologyReportView::closeButton() const { return ui->closeButton; }
QLabel *RadiologyReportView::studyLabel() const { return ui->studyLabel; }

void RadiologyReportView::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    const QSize s = m_loading->sizeHint();
    m_loading->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
    // The text grows with the panel up to a page's width, then stays in the middle: lines
    // across a whole desktop screen are hard to read.
    constexpr int kPageWidth = 1100, kMargin = 16;
    // A 1500 wide panel gives side margins of (1500 - 1100) / 2 = 200. A 900 wide panel gives
    // -100, which is raised to 16.
    const int side = qMax(kMargin, (width() - kPageWidth) / 2);
    ui->bodyLayout->setContentsMargins(side, kMargin, side, kMargin);
}

void RadiologyReportView::setLoading(bool on)
{
    m_busy = on;
    m_loading->setVisible(on);
    if (on)
        m_loading->raise();
}

void RadiologyReportView::showReport(const QString &studyId)
{
    // m_study is replaced on every call. An unknown id returns with the previous label and text
    // left as they were.
    m_study = m_store.lookForExistingStudy(studyId);
    if (!m_study)
        return;
    // The trim removes the edge spaces left when the title or the date is empty.
    ui->studyLabel->setText(QStringLiteral("%1  %2").arg(m_study->title(), m_study->date()).trimmed());
    if (m_study->hasReport()) {
        // A report already held is shown without a fetch, and a scratch file failure is only
        // logged.
        if (!showFromScratchFile(m_study->report()))
            LOG(QStringLiteral("FAILED to write local Radiology Report data to disk: %1"), ScratchFiles::reportPath());
        return;
    }
    const AccountPtr account = m_store.getAccountForID(m_study->source());
    // The sign-in and the demo flag are set only when the study's account is found.
    if (account) {
        m_user = account->username();
        m_passwd = account->password();
        m_demoAccount = fetch::isDemoAccount(account->accountId());
    }
    loadURL(Endpoints::reportURL(account ? account->server() : QString(), studyId));
}

void RadiologyReportView::loadURL(const QString &url)
{
    setLoading(true);
    m_connection->loadURL(url, fetch::fixedCredentials(m_user, m_passwd));
}

bool RadiologyReportView::showFromScratchFile(const QByteArray &report)
{
    const QString path = ScratchFiles::reportPath();
    // The report is written to the scratch path and then read back from it; a failure at either
    // step returns false and shows nothing.
    if (!ScratchFiles::write(path, report))
        return false;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        LOG(QStringLiteral("RadiologyReportView web view error: cannot open %1"), path);
        return false;
    }
    ui->webView->setPlainText(DocumentConverter::decode(file.readAll(), false));
    emit reportShown();
    return true;
}

void RadiologyReportView::onFetched(const QByteArray &bytes)
{
    setLoading(false);
    // When the report cannot be shown, the user sees the connection failure alert and the report
    // is not stored, so the next showReport fetches it again.
    if (!showFromScratchFile(bytes)) {
        LOG(QStringLiteral("FAILED to write Radiology Report data to disk: %1"), ScratchFiles::reportPath());
        if (m_alerts)
            m_alerts->showAlert(alert::FailedToConnect);
        return;
    }
    // A study deleted during the fetch is left unchanged, though its report has already been
    // shown.
    if (m_study && !m_study->isDeleted()) {
        m_study->setReport(bytes.isNull() ? QByteArray("") : bytes);
        m_store.saveOrLog(QStringLiteral("Radiology Report"));
    }
}

void RadiologyReportView::onFailed(const TransferError &error)
{
    setLoading(false);
    LOG(QStringLiteral("RadiologyReportView - report not fetched: %1 %2"), QString::number(error.code), error.description);
    if (fetch::isMissing(error)) {
        // The server was reached and has no report: the panel says so; alert 101 is for a
        // server that could not be reached.
        ui->webView->setPlainText(QStringLiteral("The server has no radiology report for this study."));
        return;
    }
    if (m_alerts)
        m_alerts->showAlert(fetch::alertForFailure(error, m_demoAccount));
}

}
