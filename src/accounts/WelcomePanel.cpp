/*
 * Shared setup for the welcome panels: a subclass passes in the controls its layout made, and this
 * code stores them, styles them, shows the logo and forwards the three button clicks to its own
 * signals.
 */
#include "accounts/WelcomePanel.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"

#include <QLabel>
#include <QPushButton>

namespace lumora {

WelcomePanel::WelcomePanel(QWidget *parent) : CardPanel(560, parent) {}

void WelcomePanel::setupWelcome(QWidget *card, QLabel *logo, QPushButton *ok, QPushButton *demo, QPushButton *account,
                                ActivityIndicator *loading)
{
    // The pointers stay null until this runs, and enableButtons dereferences m_ok and m_loading,
    // so it must not be called before setupWelcome.
    m_ok = ok;
    m_demo = demo;
    m_account = account;
    m_loading = loading;
    setupCard(card);
    Pictures::show(logo, QStringLiteral("logo-lumora.png"));
    m_loading->setColor(QColor(0x23, 0x93, 0x87));
    m_ok->setStyleSheet(style::primaryButton());
    for (QPushButton *b : {m_demo, m_account})
        b->setStyleSheet(style::secondaryButton());
    // All three buttons share the 46-point minimum height and the pointing cursor; only OK gets
    // the primary style.
    for (QPushButton *b : {m_ok, m_demo, m_account}) {
        b->setMinimumHeight(46);
        b->setCursor(Qt::PointingHandCursor);
    }
    connect(m_ok, &QPushButton::clicked, this, &WelcomePanel::okPressed);
    connect(m_demo, &QPushButton::clicked, this, &WelcomePanel::demoPressed);
    connect(m_account, &QPushButton::clicked, this, &WelcomePanel::accountPressed);
}

void WelcomePanel::enableButtons(bool enable)
{
    m_ok->setEnabled(enable);
    // OK is hidden as well as disabled, so the busy indicator appears in its place rather than
    // beside a greyed button.
    m_ok->setVisible(enable);
    m_loading->setVisible(!enable);
}

}
