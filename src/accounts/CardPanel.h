#pragma once
#include "platform/Orientation.h"

#include <QWidget>
#include <functional>

class QFormLayout;
class QLabel;
class QLineEdit;
class QVBoxLayout;

namespace lumora {

// Full-screen frame of the account, demo and welcome panels: the product background with a
// centred card holding a title and the panel's controls.
class CardPanel : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    CardPanel(const QString &objectName, const QString &title, int cardWidth, QWidget *parent);
    void setOrientation(Orientation o) override { resize(fullScreenSize(o)); }
    void didRotateFromInterfaceOrientation(Orientation o) override { setOrientation(o); }

protected:
    QWidget *card() const { return m_card; }
    QVBoxLayout *body() const { return m_body; }
    // A caption and a text field on one form row; the field's objectName is `fieldName`.
    QLineEdit *addField(QFormLayout *form, QLabel **label, const char *labelName, const QString &caption,
                        const char *fieldName);
    // Return in a field moves to the next field of `chain`; the last one closes the keyboard
    // unless `onLast` is given.
    static void chainReturn(const QList<QLineEdit *> &chain, std::function<void()> onLast = {});
    static void setLabelRed(QLabel *label, bool red);

    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *m_card;
    QVBoxLayout *m_body;
    int m_cardWidth;
};

}
