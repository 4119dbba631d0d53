/*
 * Declares the demo request panel, which exposes its widgets through getters and hands its request
 * work to a DemoRequest reached through logic().
 */
#pragma once
#include "accounts/CardPanel.h"
#include "accounts/DemoRequest.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace lumora {

class ActivityIndicator;

// The demo request panel: name, e-mail, company and telephone; sends "RequestDemo" and
// creates (or replaces) the demo account. The work is done by DemoRequest.
class RequestDemoView : public CardPanel {
    Q_OBJECT
public:
    RequestDemoView(RecordStore &store, AlertPresenter &alerts, QWidget *parent = nullptr);

    // The same object the panel's signals are wired to, for callers that need its state.
    DemoRequest &logic() { return *m_logic; }
    DemoGatewayRules::DemoRequestFields fields() const;
    bool isTyping() const { return typing; }

    QLineEdit *firstTextField() const { return m_first; }
    QLineEdit *lastTextField() const { return m_last; }
    QLineEdit *emailTextField() const { return m_email; }
    QLineEdit *companyTextField() const { return m_company; }
    QLineEdit *phoneTextField() const { return m_phone; }
    QLabel *emailLabel() const { return m_emailLabel; }
    QLabel *textView() const { return m_textView; }
    QPushButton *sendButton() const { return m_send; }
    QPushButton *cancelButton() const { return m_cancel; }
    ActivityIndicator *loading() const { return m_loading; }

    void viewWillAppear() override;

public slots:
    void onSendRequest();
    void onHiddenButton();
    // Low memory: the pending request goes without a callback.
    void didReceiveMemoryWarning();

signals:
    void cancelRequest();
    void closeRequestDemo();
    void clearSeriesViewTable();

protected:
    void showEvent(QShowEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Owned by the panel as its Qt child.
    DemoRequest *m_logic;
    QLineEdit *m_first;
    QLineEdit *m_last;
    QLineEdit *m_email;
    QLineEdit *m_company;
    QLineEdit *m_phone;
    QLabel *m_emailLabel;
    QLabel *m_textView;
    QPushButton *m_send;
    QPushButton *m_cancel;
    QPushButton *m_hidden;
    ActivityIndicator *m_loading;
    // The last field that gained focus, which onHiddenButton unfocuses. It is not reset when focus
    // leaves and is null until a field is first focused.
    QLineEdit *firstResponderTextField = nullptr;
    // True between a field's FocusIn and FocusOut, and false again after viewWillAppear.
    bool typing = false;
    // Limits showEvent's setup and the demo-account check to the first show.
    bool m_appeared = false;
};

}
