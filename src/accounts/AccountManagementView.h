/*
 * Declares the account panel widget. It joins CardPanel's frame with the AccountPanelRole
 * interface, so a controller can focus the password field, delete the account or override it after
 * an alert. Accessors expose every widget and the logic object to that controller.
 */
#pragma once
#include "accounts/AccountManagement.h"
#include "accounts/CardPanel.h"
#include "platform/PanelRoles.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace lumora {

class ActivityIndicator;

// The account panel: name, address, user name and password with an SSL switch; adds,
// updates, deletes and (for the demo account) lists the demo patients. The work is done by
// AccountManagement; the main controller connects the signals.
class AccountManagementView : public CardPanel, public AccountPanelRole {
    Q_OBJECT
public:
    AccountManagementView(RecordStore &store, AlertPresenter &alerts, const QString &accountId, QWidget *parent = nullptr);

    // Returned by reference; it lives exactly as long as the panel because it is the panel's Qt
    // child.
    AccountManagement &logic() { return *m_logic; }
    QString accountId() const { return m_logic->accountId(); }
    AccountManagement::Form form() const;
    // True while one of the four fields has focus, as tracked by eventFilter.
    bool isTyping() const { return typing; }

    QLineEdit *nameField() const { return m_name; }
    QLineEdit *serverField() const { return m_server; }
    QLineEdit *usernameField() const { return m_username; }
    QLineEdit *passwordField() const { return m_password; }
    QCheckBox *sslSwitch() const { return m_ssl; }
    // Null for a value outside the four enumerators.
    QLabel *label(AccountManagement::Field field) const;
    QLabel *messageLabel() const { return m_message; }
    QPushButton *addButton() const { return m_add; }
    QPushButton *deleteButton() const { return m_delete; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *patientsButton() const { return m_patients; }
    ActivityIndicator *loading() const { return m_loading; }

public slots:
    void onAddAccount();
    void onDeleteAccount();
    void onSamplePatients();
    void onHiddenButton();
    void focusOnPasswordField() override;
    // After Yes on alert 107 / alert 112 (main controller).
    void deleteAccount() override;
    void overrideAccount() override;

signals:
    // Re-emitted from the logic's closeRequested, whereas cancelAccountManagement comes straight
    // from the Cancel button and bypasses the logic.
    void closeAccountManagement();
    void cancelAccountManagement();
    void showDemoPatients(const QVariantList &patients);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fillForm();
    void setBusy(bool busy);

    // Owned through the Qt parent, never deleted explicitly.
    AccountManagement *m_logic;
    QLabel *m_nameLabel;
    QLabel *m_serverLabel;
    QLabel *m_usernameLabel;
    QLabel *m_passwordLabel;
    QLineEdit *m_name;
    QLineEdit *m_server;
    QLineEdit *m_username;
    QLineEdit *m_password;
    QCheckBox *m_ssl;
    QLabel *m_message;
    QPushButton *m_add;
    QPushButton *m_delete;
    QPushButton *m_cancel;
    QPushButton *m_patients;
    QPushButton *m_hidden;
    ActivityIndicator *m_loading;
    // Changed only by eventFilter on the four fields' focus events.
    bool typing = false;
};

}
