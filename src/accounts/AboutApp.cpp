#include "accounts/AboutApp.h"

#include "accounts/PanelStyle.h"
#include "accounts/WebLinks.h"
#include "platform/Pictures.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

InfoPanel::InfoPanel(const QString &objectName, const QString &title, QWidget *parent) : QWidget(parent)
{
    setObjectName(objectName);
    m_card = new QWidget(this);
    m_card->setObjectName(QStringLiteral("card"));
    m_card->setAttribute(Qt::WA_StyledBackground);
    m_card->setStyleSheet(QStringLiteral("#card { background: #f6f8fb; border-radius: 18px; border: 1px solid #d5dce5; }"
                                         "QLabel { font-family: 'DejaVu Sans'; color: #1d2733; }"));
    m_body = new QVBoxLayout(m_card);
    m_body->setContentsMargins(40, 28, 40, 36);
    m_body->setSpacing(14);

    m_close = new QPushButton(tr("Done"), m_card);
    m_close->setObjectName(QStringLiteral("closeButton"));
    m_close->setStyleSheet(style::secondaryButton());
    m_close->setCursor(Qt::PointingHandCursor);
    connect(m_close, &QPushButton::clicked, this, &InfoPanel::closeRequested);
    m_body->addWidget(m_close, 0, Qt::AlignRight);

    auto *logo = new QLabel(m_card);
    logo->setObjectName(QStringLiteral("logoImage"));
    Pictures::show(logo, QStringLiteral("logo-lumora.png"));
    m_body->addWidget(logo, 0, Qt::AlignHCenter);

    auto *heading = new QLabel(title, m_card);
    heading->setObjectName(QStringLiteral("titleLabel"));
    heading->setStyleSheet(QStringLiteral("font-size: 30px; font-weight: bold; color: #1f3b57;"));
    m_body->addWidget(heading, 0, Qt::AlignHCenter);
    setOrientation(Orientation::Portrait);
}

QPushButton *InfoPanel::addLinkButton(const char *name, const QString &text, bool primary)
{
    auto *b = new QPushButton(text, m_card);
    b->setObjectName(QLatin1String(name));
    b->setStyleSheet(primary ? style::primaryButton() : style::secondaryButton());
    b->setCursor(Qt::PointingHandCursor);
    b->setMinimumHeight(46);
    m_body->addWidget(b);
    return b;
}

void InfoPanel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    QLinearGradient g(0, 0, 0, height());
    g.setColorAt(0, QColor(0x2e, 0x55, 0x7a));
    g.setColorAt(1, QColor(0x16, 0x2a, 0x3e));
    p.fillRect(rect(), g);
}

void InfoPanel::resizeEvent(QResizeEvent *)
{
    const QSize s(520, m_card->sizeHint().height());
    m_card->setGeometry(QRect(QPoint((width() - s.width()) / 2, (height() - s.height()) / 2), s));
}

AboutApp::AboutApp(QWidget *parent) : InfoPanel(QStringLiteral("AboutApp"), QStringLiteral("Lumora"), parent)
{
    m_version = new QLabel(QStringLiteral("Version %1").arg(QCoreApplication::applicationVersion()), this);
    m_version->setObjectName(QStringLiteral("versionLabel"));
    m_version->setStyleSheet(QStringLiteral("font-size: 17px; color: #5b6b7c;"));
    m_body->addWidget(m_version, 0, Qt::AlignHCenter);
    auto *blurb = new QLabel(tr("Patient records and medical images from your hospital servers, online or offline."), this);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignCenter);
    blurb->setStyleSheet(QStringLiteral("font-size: 15px; color: #1d2733;"));
    m_body->addWidget(blurb);
    m_body->addSpacing(10);
    connect(addLinkButton("productSiteButton", tr("Visit the Lumora Website"), true), &QPushButton::clicked, this,
            &AboutApp::onProductSite);
    connect(addLinkButton("webLinkButton", tr("About the Maker"), false), &QPushButton::clicked, this,
            &AboutApp::onWebLink);
}

void AboutApp::onWebLink() { WebLinks::open(WebLinks::makerSite()); }
void AboutApp::onProductSite() { WebLinks::open(WebLinks::productSite()); }

SupportView::SupportView(QWidget *parent)
    : InfoPanel(QStringLiteral("SupportView"), QStringLiteral("Support"), parent)
{
    auto *blurb = new QLabel(tr("Questions, problems or ideas? We are glad to help."), this);
    blurb->setWordWrap(true);
    blurb->setAlignment(Qt::AlignCenter);
    blurb->setStyleSheet(QStringLiteral("font-size: 15px;"));
    m_body->addWidget(blurb);
    m_body->addSpacing(10);
    connect(addLinkButton("contactButton", tr("Contact Us"), true), &QPushButton::clicked, this, &SupportView::onContact);
    connect(addLinkButton("supportButton", tr("Support Pages"), true), &QPushButton::clicked, this, &SupportView::onSupport);
    connect(addLinkButton("productSiteButton", tr("Lumora Website"), false), &QPushButton::clicked, this,
            &SupportView::onProductSite);
    connect(addLinkButton("webLinkButton", tr("About the Maker"), false), &QPushButton::clicked, this,
            &SupportView::onWebLink);
}

void SupportView::onContact() { WebLinks::open(WebLinks::contactPage()); }
void SupportView::onSupport() { WebLinks::open(WebLinks::supportPage()); }
void SupportView::onWebLink() { WebLinks::open(WebLinks::makerSite()); }
void SupportView::onProductSite() { WebLinks::open(WebLinks::productSite()); }

}
