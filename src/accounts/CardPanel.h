#pragma once
#include "platform/Orientation.h"

#include <QList>
#include <QWidget>
#include <functional>

class QLabel;
class QLineEdit;

namespace lumora {

// Full-screen frame of the account, demo and welcome panels: the product background with a
// card (the "card" widget of the panel's layout file) holding the controls, at most
// `cardWidth` wide, centred across and in the upper third of whatever size the panel has.
class CardPanel : public QWidget, public PanelEvents {
    Q_OBJECT
public:
    CardPanel(int cardWidth, QWidget *parent);

protected:
    // Styles the card that the layout file made; call after setupUi().
    void setupCard(QWidget *card);
    // Return in a field moves to the next field of `chain`; the last one closes the keyboard
    // unless `onLast` is given.
    static void chainReturn(const QList<QLineEdit *> &chain, std::function<void()> onLast = {});
    static void setLabelRed(QLabel *label, bool red);

    void paintEvent(QPaintEvent *) override;
    void resizeEvent(QResizeEvent *) override;

private:
    QWidget *m_card = nullptr;
    int m_cardWidth;
};

}
