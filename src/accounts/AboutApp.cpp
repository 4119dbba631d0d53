/*
 * Builds the about and support panels on one shared frame. Each subclass loads its card from its
 * layout file and hands the card's widgets to setupCard, which styles them and wires Done to
 * closeRequested. The subclass then connects its own buttons to pages opened through WebLinks.
 * InfoPanel paints the product background and, on each resize, hides the logo when the card would
 * not fit and re-centres the card.
 */
#include "accounts/AboutApp.h"

#include "accounts/PanelStyle.h"
#include "accounts/WebLinks.h"
#include "platform/Pictures.h"
#include "ui_AboutApp.h"
#include "ui_SupportView.h"

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>

namespace lumora {

// Keeps the card, Done button and logo for resizeEvent, which does nothing while m_card is still
// null, so this must run before layout adapts to the window.
void InfoPanel::setupCard(QWidget *card, QPushButton *close, QLabel *logo, QLabel *title,
                          const QList<QPushButton *> &primary, const QList<QPushButton *> &secondary)
{
    m_card = card;
    m_close = close;
    m_logo = logo;
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral("#card { background: #f6f8fb; border-radius: 18px; border: 1px solid #d5dce5; }"
                                       "QLabel { font-family: 'DejaVu Sans'; color: #1d2733; font-size: 11.25pt; }"
                                       "#titleLabel { font-size: 22.5pt; font-weight: bold; color: #1f3b57; }"
                                       "#versionLabel { font-size: 12.75pt; color: #5b6b7c; }"));
    Pictures::show(logo, QStringLiteral("logo-lumora.png"));
    title->setObjectName(QStringLiteral("titleLabel"));
    close->setStyleSheet(style::secondaryButton());
    close->setCursor(Qt::PointingHandCursor);
    connect(close, &QPushButton::clicked, this, &InfoPanel::closeRequested);
    // A button gets the primary style only if it is in primary; a button listed in both lists gets
    // the primary style.
    for (QPushButton *b : primary + secondary) {
        b->setStyleSheet(primary.contains(b) ? style::primaryButton() : style::secondaryButton());
        b->setCursor(Qt::PointingHandCursor);
        b->setMinimumHeight(46);
    }
}

void InfoPanel::paintEvent(QPaintEvent *) { style::paintBackground(this); }

void InfoPanel::resizeEvent(QResizeEvent *)
{
    if (!m_card)
        return;
    // In a window too short for all of it the logo gives way; the buttons stay.
    m_logo->show();
    // The logo is shown again first so each test measures the full card and the logo returns when
    // the window grows. Example: a 500-pixel-wide panel gives w = min(520, 460) = 460; if the
    // layout needs more than the height minus 40 at that width, the logo hides.
    const int w = qMin(CardWidth, width() - 40);
    if (m_card->layout()->totalHeightForWidth(w) > height() - 40)
        m_logo->hide();
    placeCard(this, m_card, CardWidth);
}

AboutApp::AboutApp(QWidget *parent) : InfoPanel(parent)
{
    // ui is a local; only the widget pointers it set up live on, in the panel's members and
    // connections.
    Ui::AboutApp ui;
    ui.setupUi(this);
    m_version = ui.versionLabel;
    m_version->setText(QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion()));
    setupCard(ui.card, ui.closeButton, ui.logoImage, ui.titleLabel, {ui.productSiteButton}, {ui.webLinkButton});
    connect(ui.productSiteButton, &QPushButton::clicked, this, &AboutApp::onProductSite);
    connect(ui.webLinkButton, &QPushButton::clicked, this, &AboutApp::onWebLink);
}

void AboutApp::onWebLink() { WebLinks::open(WebLinks::makerSite()); }
void AboutApp::onProductSite() { WebLinks::open(WebLinks::productSite()); }

SupportView::SupportView(QWidget *parent) : InfoPanel(parent)
{
    Ui::SupportView ui;
    ui.setupUi(this);
    setupCard(ui.card, ui.closeButton, ui.logoImage, ui.titleLabel, {ui.contactButton, ui.supportButton},
              {ui.productSiteButton, ui.webLinkButton});
    connect(ui.contactButton, &QPushButton::clicked, this, &SupportView::onContact);
    connect(ui.supportButton, &QPushButton::clicked, this, &SupportView::onSupport);
    connect(ui.productSiteButton, &QPushButton::clicked, this, &SupportView::onProductSite);
    connect(ui.webLinkButton, &QPushButton::clicked, this, &SupportView::onWebLink);
}

void SupportView::onContact() { WebLinks::open(WebLinks::contactPage()); }
void SupportView::onSupport() { WebLinks::open(WebLinks::supportPage()); }
void SupportView::onWebLink() { WebLinks::open(WebLinks::makerSite()); }
void SupportView::onProductSite() { WebLinks::open(WebLinks::productSite()); }

}
