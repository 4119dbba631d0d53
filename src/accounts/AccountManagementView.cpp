#include "accounts/AccountManagementView.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace lumora {

AccountManagementView::AccountManagementView(RecordStore &store, AlertPresenter &alerts, const QString &accountId,
                                             QWidget *parent)
    : CardPanel(QStringLiteral("AccountManagementView"), tr("Server Account"), 600, parent)
    , m_logic(new AccountManagement(store, alerts, accountId, this))
{
    // Behind the form: a tap outside the fields closes the keyboard.
    m_hidden = new QPushButton(this);
    m_hidden->setObjectName(QStringLiteral("hiddenButton"));
    m_hidden->setFlat(true);
    m_hidden->setFocusPolicy(Qt::NoFocus);
    m_hidden->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
    m_hidden->lower();
    connect(m_hidden, &QPushButton::clicked, this, &AccountManagementView::onHiddenButton);

    auto *form = new QFormLayout;
    form->setSpacing(12);
    m_name = addField(form, &m_nameLabel, "nameLabel", tr("Name"), "nameTextField");
    m_server = addField(form, &m_serverLabel, "serverLabel", tr("Server Address"), "serverTextField");
    m_username = addField(form, &m_usernameLabel, "usernameLabel", tr("User Name"), "usernameTextField");
    m_password = addField(form, &m_passwordLabel, "passwordLabel", tr("Password"), "passwordTextField");
    m_password->setEchoMode(QLineEdit::Password);
    m_server->setPlaceholderText(QStringLiteral("records.example.org/vxs"));
    m_ssl = new QCheckBox(tr("Secure connection (SSL)"), card());
    m_ssl->setObjectName(QStringLiteral("sslSwitch"));
    form->addRow(QString(), m_ssl);
    body()->addLayout(form);
    for (QLineEdit *field : {m_name, m_server, m_username, m_password})
        field->installEventFilter(this);
    chainReturn({m_name, m_server, m_username, m_password});

    m_message = new QLabel(tr("Please fill in the fields marked in red."), card());
    m_message->setObjectName(QStringLiteral("messageLabel"));
    m_message->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_message->hide();
    body()->addWidget(m_message, 0, Qt::AlignHCenter);

    m_loading = new ActivityIndicator(card(), QColor(0x23, 0x93, 0x87));
    m_loading->setObjectName(QStringLiteral("loading"));
    m_loading->hide();
    body()->addWidget(m_loading, 0, Qt::AlignHCenter);

    auto *buttons = new QHBoxLayout;
    m_cancel = new QPushButton(tr("Cancel"), card());
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    m_cancel->setStyleSheet(style::secondaryButton());
    m_delete = new QPushButton(tr("Delete"), card());
    m_delete->setObjectName(QStringLiteral("deleteButton"));
    m_delete->setStyleSheet(style::secondaryButton());
    m_patients = new QPushButton(tr("Demo Patients"), card());
    m_patients->setObjectName(QStringLiteral("patientsButton"));
    m_patients->setStyleSheet(style::secondaryButton());
    m_add = new QPushButton(tr("Add Account"), card());
    m_add->setObjectName(QStringLiteral("addButton"));
    m_add->setStyleSheet(style::primaryButton());
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_delete);
    buttons->addStretch();
    buttons->addWidget(m_patients);
    buttons->addWidget(m_add);
    body()->addLayout(buttons);

    connect(m_add, &QPushButton::clicked, this, &AccountManagementView::onAddAccount);
    connect(m_delete, &QPushButton::clicked, this, &AccountManagementView::onDeleteAccount);
    connect(m_cancel, &QPushButton::clicked, this, &AccountManagementView::cancelAccountManagement);
    connect(m_patients, &QPushButton::clicked, this, &AccountManagementView::onSamplePatients);

    connect(m_logic, &AccountManagement::busyChanged, this, &AccountManagementView::setBusy);
    connect(m_logic, &AccountManagement::patientsButtonEnabledChanged, m_patients, &QPushButton::setEnabled);
    connect(m_logic, &AccountManagement::closeRequested, this, &AccountManagementView::closeAccountManagement);
    connect(m_logic, &AccountManagement::demoPatientsReady, this, &AccountManagementView::showDemoPatients);

    fillForm();
}

void AccountManagementView::fillForm()
{
    m_patients->setEnabled(false);
    m_patients->hide();
    if (m_logic->isNewAccount()) {
        m_delete->setEnabled(false);
        return;
    }
    m_add->setText(QString());
    Pictures::show(m_add, QStringLiteral("button-dialog-update.png"), QStringLiteral("button-dialog-update-click.png"));
    if (const auto f = m_logic->filling()) {
        m_name->setText(f->name);
        m_username->setText(f->username);
        m_password->setText(f->password);
        if (f->address)
            m_server->setText(*f->address);
        if (f->ssl)
            m_ssl->setChecked(*f->ssl);
    }
    if (m_logic->isDemoAccount()) {
        for (QWidget *w : std::initializer_list<QWidget *>{m_name, m_server, m_ssl, m_username})
            w->setEnabled(false);
        m_patients->setEnabled(true);
        m_patients->show();
    }
}

AccountManagement::Form AccountManagementView::form() const
{
    return {m_name->text(), m_server->text(), m_username->text(), m_password->text(), m_ssl->isChecked()};
}

QLabel *AccountManagementView::label(AccountManagement::Field field) const
{
    switch (field) {
    case AccountManagement::NameField: return m_nameLabel;
    case AccountManagement::AddressField: return m_serverLabel;
    case AccountManagement::UsernameField: return m_usernameLabel;
    case AccountManagement::PasswordField: return m_passwordLabel;
    }
    return nullptr;
}

void AccountManagementView::onAddAccount()
{
    for (QLabel *l : {m_nameLabel, m_serverLabel, m_usernameLabel, m_passwordLabel})
        setLabelRed(l, false);
    m_message->hide();
    const auto blank = m_logic->onAddAccount(form());
    for (AccountManagement::Field f : blank)
        setLabelRed(label(f), true);
    if (!blank.isEmpty())
        m_message->show();
}

void AccountManagementView::onDeleteAccount() { m_logic->onDeleteAccount(); }

void AccountManagementView::onSamplePatients() { m_logic->onSamplePatients(form()); }

void AccountManagementView::deleteAccount() { m_logic->deleteAccount(); }

void AccountManagementView::overrideAccount() { m_logic->overrideAccount(form()); }

void AccountManagementView::onHiddenButton()
{
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

void AccountManagementView::focusOnPasswordField() { m_password->setFocus(Qt::OtherFocusReason); }

void AccountManagementView::setBusy(bool busy)
{
    m_loading->setVisible(busy);
}

bool AccountManagementView::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::FocusIn)
        typing = true;
    else if (event->type() == QEvent::FocusOut)
        typing = false;
    return CardPanel::eventFilter(watched, event);
}

}
