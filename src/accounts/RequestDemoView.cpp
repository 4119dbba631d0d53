/*
 * Binds the demo request form to a DemoRequest that does the work. The constructor takes the
 * widgets from the generated form and sends clicks and return presses to onSendRequest. It
 * connects the logic's signals straight to the spinner, the send button, the information text and
 * the e-mail label. An event filter on the five fields records which one has focus, so the hidden
 * button can dismiss it.
 */
#include "accounts/RequestDemoView.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"
#include "ui_RequestDemoView.h"

#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>

namespace lumora {

RequestDemoView::RequestDemoView(RecordStore &store, AlertPresenter &alerts, QWidget *parent)
    : CardPanel(600, parent)
    , m_logic(new DemoRequest(store, alerts, this))
{
    Ui::RequestDemoView ui;
    ui.setupUi(this);
    m_first = ui.firstTextField;
    m_last = ui.lastTextField;
    m_email = ui.emailTextField;
    m_company = ui.companyTextField;
    m_phone = ui.phoneTextField;
    m_emailLabel = ui.emailLabel;
    m_textView = ui.textView;
    m_send = ui.sendButton;
    m_cancel = ui.cancelButton;
    m_hidden = ui.hiddenButton;
    m_loading = ui.loading;
    setupCard(ui.card);

    connect(m_hidden, &QPushButton::clicked, this, &RequestDemoView::onHiddenButton);
    m_email->setInputMethodHints(Qt::ImhEmailCharactersOnly | Qt::ImhNoAutoUppercase);
    for (QLineEdit *field : {m_first, m_last, m_email, m_company, m_phone})
        field->installEventFilter(this);
    chainReturn({m_first, m_last, m_email, m_company, m_phone}, [this] { onSendRequest(); });
    m_textView->setText(DemoRequest::SentText);
    m_loading->setColor(QColor(0x23, 0x93, 0x87));
    m_loading->hide();
    m_cancel->setStyleSheet(style::secondaryButton());
    m_send->setStyleSheet(style::primaryButton());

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
    // The braces fill DemoRequestFields in the order company, e-mail, first name, last name,
    // telephone, so this order must follow that struct.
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
    // viewWillAppear runs at once, while viewDidAppear waits for the next event-loop pass, after
    // the panel is on screen.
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
        // The field stays remembered after focus leaves it; only typing is reset on FocusOut.
        firstResponderTextField = qobject_cast<QLineEdit *>(watched);
    } else if (event->type() == QEvent::FocusOut) {
        typing = false;
    }
    // The base filter's answer is returned, so focus events still reach the fields.
    return CardPanel::eventFilter(watched, event);
}

}
