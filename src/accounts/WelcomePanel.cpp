#include "accounts/WelcomePanel.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

WelcomePanel::WelcomePanel(const QString &objectName, const QString &title, const QString &text, QWidget *parent)
    : CardPanel(objectName, title, 560, parent)
{
    auto *logo = new QLabel(card());
    logo->setObjectName(QStringLiteral("logoImage"));
    Pictures::show(logo, QStringLiteral("logo-lumora.png"));
    body()->insertWidget(0, logo, 0, Qt::AlignHCenter);

    auto *intro = new QLabel(text, card());
    intro->setObjectName(QStringLiteral("introLabel"));
    intro->setWordWrap(true);
    body()->addWidget(intro);

    m_loading = new ActivityIndicator(card(), QColor(0x23, 0x93, 0x87));
    m_loading->setObjectName(QStringLiteral("loading"));
    body()->addWidget(m_loading, 0, Qt::AlignHCenter);

    m_ok = new QPushButton(tr("OK, show me the samples"), card());
    m_ok->setObjectName(QStringLiteral("okButton"));
    m_demo = new QPushButton(tr("Request Demo Account..."), card());
    m_demo->setObjectName(QStringLiteral("demoButton"));
    m_account = new QPushButton(tr("Add Account..."), card());
    m_account->setObjectName(QStringLiteral("accountButton"));
    m_ok->setStyleSheet(style::primaryButton());
    for (QPushButton *b : {m_demo, m_account})
        b->setStyleSheet(style::secondaryButton());
    for (QPushButton *b : {m_ok, m_demo, m_account}) {
        b->setMinimumHeight(46);
        b->setCursor(Qt::PointingHandCursor);
        body()->addWidget(b);
    }
    connect(m_ok, &QPushButton::clicked, this, &WelcomePanel::okPressed);
    connect(m_demo, &QPushButton::clicked, this, &WelcomePanel::demoPressed);
    connect(m_account, &QPushButton::clicked, this, &WelcomePanel::accountPressed);
}

void WelcomePanel::enableButtons(bool enable)
{
    m_ok->setEnabled(enable);
    m_ok->setVisible(enable);
    m_loading->setVisible(!enable);
}

}
