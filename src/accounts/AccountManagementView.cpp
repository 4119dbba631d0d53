/*
 * Builds the account panel from its layout file and styles it. It passes button clicks to the
 * AccountManagement object it owns, and that object's signals drive the spinner, the patients
 * button and closing. fillForm runs once at the end of construction, so the logic object must
 * already exist. Each action handler reads the current field values through form() and hands them
 * on. The event filter on the four fields records whether one of them has focus.
 */
#include "accounts/AccountManagementView.h"

#include "accounts/PanelStyle.h"
#include "platform/ActivityIndicator.h"
#include "platform/Pictures.h"
#include "ui_AccountManagementView.h"

#include <QApplication>
#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

namespace lumora {

AccountManagementView::AccountManagementView(RecordStore &store, AlertPresenter &alerts, const QString &accountId,
                                             QWidget *parent)
    : CardPanel(720, parent)
    , m_logic(new AccountManagement(store, alerts, accountId, this))
{
    // The Ui object is a local: after setupUi the widgets belong to the panel, and only the
    // pointers copied below are kept.
    Ui::AccountManagementView ui;
    ui.setupUi(this);
    m_nameLabel = ui.nameLabel;
    m_serverLabel = ui.serverLabel;
    m_usernameLabel = ui.usernameLabel;
    m_passwordLabel = ui.passwordLabel;
    m_name = ui.nameTextField;
    m_server = ui.serverTextField;
    m_username = ui.usernameTextField;
    m_password = ui.passwordTextField;
    m_ssl = ui.sslSwitch;
    m_message = ui.messageLabel;
    m_add = ui.addButton;
    m_delete = ui.deleteButton;
    m_cancel = ui.cancelButton;
    m_patients = ui.patientsButton;
    m_hidden = ui.hiddenButton;
    m_loading = ui.loading;
    // setupCard needs setupUi to have run first, because both the card and the hiddenButton it
    // looks up come from the layout file.
    setupCard(ui.card);

    // Behind the form: a tap outside the fields closes the keyboard.
    connect(m_hidden, &QPushButton::clicked, this, &AccountManagementView::onHiddenButton);
    // Each field's focus events reach eventFilter below, which keeps the typing flag up to date.
    for (QLineEdit *field : {m_name, m_server, m_username, m_password})
        field->installEventFilter(this);
    // Return moves from name to server to user name to password; no last action is given, so
    // Return in the password field just clears its focus.
    chainReturn({m_name, m_server, m_username, m_password});

    m_message->setStyleSheet(QStringLiteral("color: #c62828;"));
    m_message->hide();
    m_loading->setColor(QColor(0x23, 0x93, 0x87));
    m_loading->hide();
    for (QPushButton *b : {m_cancel, m_delete, m_patients})
        b->setStyleSheet(style::secondaryButton());
    m_add->setStyleSheet(style::primaryButton());

    connect(m_add, &QPushButton::clicked, this, &AccountManagementView::onAddAccount);
    connect(m_delete, &QPushButton::clicked, this, &AccountManagementView::onDeleteAccount);
    connect(m_cancel, &QPushButton::clicked, this, &AccountManagementView::cancelAccountManagement);
    connect(m_patients, &QPushButton::clicked, this, &AccountManagementView::onSamplePatients);

    connect(m_logic, &AccountManagement::busyChanged, this, &AccountManagementView::setBusy);
    // The button's enabled state follows the logic object directly, with no view slot in between.
    connect(m_logic, &AccountManagement::patientsButtonEnabledChanged, m_patients, &QPushButton::setEnabled);
    connect(m_logic, &AccountManagement::closeRequested, this, &AccountManagementView::closeAccountManagement);
    connect(m_logic, &AccountManagement::demoPatientsReady, this, &AccountManagementView::showDemoPatients);

    fillForm();
}

void AccountManagementView::fillForm()
{
    // Hidden by default; only the demo branch at the end shows it again.
    m_patients->setEnabled(false);
    m_patients->hide();
    // A new account keeps the layout's Add text and empty fields, and has nothing to delete.
    if (m_logic->isNewAccount()) {
        m_delete->setEnabled(false);
        return;
    }
    // An existing account turns Add into an Update button that shows pictures instead of text.
    m_add->setText(QString());
    Pictures::show(m_add, QStringLiteral("button-dialog-update.png"), QStringLiteral("button-dialog-update-click.png"));
    if (const auto f = m_logic->filling()) {
        m_name->setText(f->name);
        m_username->setText(f->username);
        m_password->setText(f->password);
        // When the stored server has no scheme these stay empty, and the field and switch keep
        // their layout defaults.
        if (f->address)
            m_server->setText(*f->address);
        if (f->ssl)
            m_ssl->setChecked(*f->ssl);
    }
    if (m_logic->isDemoAccount()) {
        // For the demo account only the password stays editable; the explicit list type is needed
        // because the list mixes line edits and a check box.
        for (QWidget *w : std::initializer_list<QWidget *>{m_name, m_server, m_ssl, m_username})
            w->setEnabled(false);
        m_patients->setEnabled(true);
        m_patients->show();
    }
}

AccountManagement::Form AccountManagementView::form() const
{
    // The order matches Form's members: name, address, username, password, then ssl.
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
    // Reached only for a value outside the four enumerators.
    return nullptr;
}

void AccountManagementView::onAddAccount()
{
    // Resets every label and the message first, so marks from an earlier press do not remain after
    // the fields are corrected.
    for (QLabel *l : {m_nameLabel, m_serverLabel, m_usernameLabel, m_passwordLabel})
        setLabelRed(l, false);
    m_message->hide();
    const auto blank = m_logic->onAddAccount(form());
    for (AccountManagement::Field f : blank)
        setLabelRed(label(f), true);
    // The message appears only when a field is blank; with no blanks the logic has already started
    // the check and the busy signal takes over.
    if (!blank.isEmpty())
        m_message->show();
}

void AccountManagementView::onDeleteAccount() { m_logic->onDeleteAccount(); }

void AccountManagementView::onSamplePatients() { m_logic->onSamplePatients(form()); }

void AccountManagementView::deleteAccount() { m_logic->deleteAccount(); }

void AccountManagementView::overrideAccount() { m_logic->overrideAccount(form()); }

void AccountManagementView::onHiddenButton()
{
    // Focus is cleared only when the focused widget lies inside this panel, so a widget elsewhere
    // keeps its focus.
    if (QWidget *focused = QApplication::focusWidget(); focused && isAncestorOf(focused))
        focused->clearFocus();
}

void AccountManagementView::focusOnPasswordField() { m_password->setFocus(Qt::OtherFocusReason); }

void AccountManagementView::setBusy(bool busy)
{
    // Only the indicator's visibility follows the busy state; the buttons stay as they are.
    m_loading->setVisible(busy);
}

bool AccountManagementView::eventFilter(QObject *watched, QEvent *event)
{
    // Moving from one field to the next sends FocusOut to the old field before FocusIn to the new
    // one, so typing ends up true.
    if (event->type() == QEvent::FocusIn)
        typing = true;
    else if (event->type() == QEvent::FocusOut)
        typing = false;
    // The event is always passed on; this filter never consumes it.
    return CardPanel::eventFilter(watched, event);
}

}
