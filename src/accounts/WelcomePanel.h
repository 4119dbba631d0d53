#pragma once
#include "accounts/CardPanel.h"

class QLabel;
class QPushButton;

namespace lumora {

class ActivityIndicator;
class RecordStore;

// Common frame of the first-run and getting-started panels: a welcome text, the OK button
// (hidden while the sample data is installed, the busy indicator shown instead), and the
// demo and add-account buttons.
class WelcomePanel : public CardPanel {
    Q_OBJECT
public:
    QPushButton *okButton() const { return m_ok; }
    QPushButton *demoButton() const { return m_demo; }
    QPushButton *accountButton() const { return m_account; }
    ActivityIndicator *loading() const { return m_loading; }

public slots:
    // true: OK enabled and shown, busy indicator hidden; false: the reverse. The demo and
    // account buttons are not affected.
    void enableButtons(bool enable);

signals:
    void okPressed();
    void demoPressed();
    void accountPressed();

protected:
    explicit WelcomePanel(QWidget *parent);
    // The controls that the panel's layout file made; call after setupUi().
    void setupWelcome(QWidget *card, QLabel *logo, QPushButton *ok, QPushButton *demo, QPushButton *account,
                      ActivityIndicator *loading);

private:
    QPushButton *m_ok = nullptr;
    QPushButton *m_demo = nullptr;
    QPushButton *m_account = nullptr;
    ActivityIndicator *m_loading = nullptr;
};

}
