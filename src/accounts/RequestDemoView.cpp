#include "accounts/RequestDemoView.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"

#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace lumora {

RequestDemoView::RequestDemoView(RecordStore &store, AlertPresenter &alerts, QWidget *parent)
    : CardPanel(QStringLiteral("RequestDemoView"), tr("Request a Demo Account"), 600, parent)
    , m_logic(new DemoRequest(store, alerts, this))
{
    m_hidden = new QPushButton(this);
    m_hidden->setObjectName(QStringLiteral("hiddenButton"));
    m_hidden->setFlat(true);
    m_hidden->setFocusPolicy(Qt::NoFocus);
    m_hidden->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    m_hidden->lower();
    connect(m_hidden, &QPushButton::clicked, this, &RequestDemoView::onHiddenButton);

    auto *intro = new QLabel(tr("Try Lumora with the demo server: tell us who you are and where to send the "
                                "password of your demo account."), card());
    intro->setWordWrap(true);
    body()->addWidget(intro);

    auto *form = new QFormLayout;
    form->setSpacing(12);
    QLabel *firstLabel = nullptr;
    QLabel *lastLabel = nullptr;
    QLabel *companyLabel = nullptr;
    QLabel *phoneLabel = nullptr;
    m_first = addField(form, &firstLabel, "firstLabel", tr("First Name"), "firstTextField");
    m_last = addField(form, &lastLabel, "lastLabel", tr("Last Name"), "lastTextField");
    m_email = addField(form, &m_emailLabel, "emailLabel", tr("E-mail"), "emailTextField");
    m_company = addField(form, &companyLabel, "companyLabel", tr("Company"), "companyTextField");
    m_phone = addField(form, &phoneLabel, "phoneLabel", tr("Telephone"), "phoneTextField");
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    body()->addLayout(form);
    for (QLineEdit *field : {m_first, m_last, m_email, m_company, m_phone})
        field->installEventFilter(this);
    chainReturn({m_first, m_last, m_email, m_company, m_phone}, [this] { onSendRequest(); });

    m_textView = new QLabel(DemoRequest::SentText, card());
    m_textView->setObjectName(QStringLiteral("textView"));
    m_textView->setWordWrap(true);
    body()->addWidget(m_textView);

    m_loading = new ActivityIndicator(card(), QColor(0x23, 0x93, 0x87));
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->hide();
    body()->addWidget(m_loading, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(tr("Cancel"), card());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setStyleSheet(style::secondaryButton());
    m_send = new QPushButton(tr("Send Request"), card());
    m_send->setObjectName(QStringLiteral("sendButton"));
    m_send->setStyleSheet(style::primaryButton());
    buttons->addWidget(m_cancel);
    buttons->addStretch();
    buttons->addWidget(m_send);
    body()->addLayout(buttons);

    connect(m_send, &QPushButton::clicked, this, &RequestDemoView::onSendRequest);
    connect(m_cancel, &QPushButton::clicked, this, &RequestDemoView::cancelRequest);
    connect(m_logic, &DemoRequest::busyChanged, m_loading, &QWidget::setVisible);
    connect(m_logic, &DemoRequest::sendEnabledChanged, m_send, &QPushButton::setEnabled);
    connect(m_logic, &DemoRequest::informationTextChanged, m_textView, &QLabel::setText);
    connect(m_logic, &DemoRequest::emailInvalidChanged, this, [this](bool invalid) { setLabelRed(m_emailLabel, invalid); });
    connect(m_logic, &DemoRequest::closeRequested, this, &RequestDemoView::closeRequestDemo);
    connect(m_logic, &DemoRequest::clearSeriesViewRequested, this, &RequestDemoView::clearSeriesViewTable);
}

DemoGatewayRules::DemoRequestFields RequestDemoView::fields() const
{
    return {m_company->text(), m_email->text(), m_first->text(), m_last->text(), m_phone->text()};
}

void RequestDemoView::viewWillAppear()
{
    typing = false;
    m_send->setEnabled(true);
}

void RequestDemoView::showEvent(QShowEvent *event)
{
    CardPanel::showEvent(event);
    if (m_appeared)
        return;
    m_appeared = true;
    viewWillAppear();
    // Once on screen: ask before a second demo account replaces the first.
    QTimer::singleShot(0, m_logic, &DemoRequest::viewDidAppear);
}

void RequestDemoView::onSendRequest() { m_logic->onSendRequest(fields()); }

void RequestDemoView::onHiddenButton()
{
    if (firstResponderTextField)
        firstResponderTextField->clearFocus();
}

void RequestDemoView::didReceiveMemoryWarning() { m_logic->cancel(); }

bool RequestDemoView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn) {
        typing = true;
        firstResponderTextField = qobject_cast<QLineEdit *>(watched);
    } else if (event->type() == QEvent::FocusOut) {
        typing = false;
    }
    return CardPanel::eventFilter(watched, event);
}

}
