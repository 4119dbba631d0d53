#pragma once
#include "platform/Orientation.h"

#include <QWidget>

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace lumora {

// Frame shared by the about and support panels: the product background, a centred card
// with the logo, a title and a Done button.
class InfoPanel : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    InfoPanel(const QString &objectName, const QString &title, QWidget *parent);
    void setOrientation(Orientation o) override { resize(fullScreenSize(o)); }
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }
    QPushButton *closeButton() const { return m_close; }

signals:
    void closeRequested();

protected:
    QPushButton *addLinkButton(const char *name, const QString &text, bool primary);
    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;
    QVBoxLayout *m_body;

private:
    QWidget *m_card;
    QPushButton *m_close;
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
