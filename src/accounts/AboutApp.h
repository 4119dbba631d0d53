#pragma once
#include "platform/Orientation.h"

#include <QWidget>

class QLabel;
class QPushButton;

namespace lumora {

// Frame shared by the about and support panels: the product background behind a centred
// card (from the panel's layout file) with the logo, a title and a Done button.
class InfoPanel : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    explicit InfoPanel(QWidget *parent) : QWidget(parent) {}
    QPushButton *closeButton() const { return m_close; }

signals:
    void closeRequested();

protected:
    // Styles the card loaded by the subclass; `primary` buttons get the product colour.
    void setupCard(QWidget *card, QPushButton *close, QLabel *logo, QLabel *title,
                   const QList<QPushButton *> &primary, const QList<QPushButton *> &secondary);
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    static constexpr int CardWidth = 520;
    QWidget *m_card = nullptr;
    QLabel *m_logo = nullptr;
    QPushButton *m_close = nullptr;
};

// About panel: the version and the two web sites.
class AboutApp : public InfoPanel {
    Q_OBJECT
public:
    explicit AboutApp(QWidget *parent = nullptr);
    QLabel *versionLabel() const { return m_version; }

public slots:
    void onWebLink();
    void onProductSite();

private:
    QLabel *m_version;
};

// Support panel: contact and support pages and the two web sites.
class SupportView : public InfoPanel {
    Q_OBJECT
public:
    explicit SupportView(QWidget *parent = nullptr);

public slots:
    void onContact();
    void onSupport();
    void onWebLink();
    void onProductSite();
};

}
