/*
 * Implements the frame shared by the card panels. setupCard styles the layout's card and pushes an
 * optional hiddenButton under all siblings. resizeEvent stretches that button over the whole panel
 * and re-places the card, and paintEvent draws the background. The card is placed only once
 * setupCard has stored it, because m_card stays null until then.
 */
#include "accounts/CardPanel.h"

#include "accounts/PanelStyle.h"

#include <QLabel>
#include <QLineEdit>

namespace lumora {

CardPanel::CardPanel(int cardWidth, QWidget *parent)
    : QWidget(parent)
    , m_cardWidth(cardWidth)
{
}

void CardPanel::setupCard(QWidget *card)
{
    m_card = card;
    card->setAttribute(Qt::WA_StyledBackground);
    card->setStyleSheet(QStringLiteral(
        "#card { background: #f6f8fb; border-radius: 18px; border: 1px solid #d5dce5; }"
        "QLabel { font-family: 'DejaVu Sans'; color: #1d2733; font-size: 11.25pt; }"
        "#titleLabel { font-size: 19.5pt; font-weight: bold; color: #1f3b57; }"
        "QLineEdit { font-family: 'DejaVu Sans'; font-size: 12pt; padding: 6px; border: 1px solid #b8c3d1;"
        " border-radius: 6px; background: white; }"
        "QLineEdit:disabled { background: #e9edf2; color: #5b6b7c; }"));
    // Only a direct child named hiddenButton qualifies; a panel without one simply gets no
    // overlay.
    if (auto *hidden = findChild<QWidget *>(QStringLiteral("hiddenButton"), Qt::FindDirectChildrenOnly)) {
        hidden->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; }"));
        // Behind the card, over the whole panel: a tap beside the form closes the keyboard.
        hidden->setProperty("lumoraOverlay", true);
        // Lowered below its siblings so the card's controls, not the overlay, receive taps on the
        // card.
        hidden->lower();
    }
}

void CardPanel::chainReturn(const QList<QLineEdit *> &chain, std::function<void()> onLast)
{
    for (int i = 0; i < chain.size(); ++i) {
        QLineEdit *field = chain[i];
        // Null for the last field, which selects the onLast branch in the handler.
        QLineEdit *next = i + 1 < chain.size() ? chain[i + 1] : nullptr;
        // The field is the connection's context, so the connection ends when the field is
        // destroyed; onLast is copied into each handler.
        connect(field, &QLineEdit::returnPressed, field, [field, next, onLast] {
            if (next)
                next->setFocus(Qt::TabFocusReason);
            else if (onLast)
                onLast();
            else
                field->clearFocus();
        });
    }
}

void CardPanel::setLabelRed(QLabel *label, bool red)
{
    // The property is set alongside the style sheet; the inline sheet replaces any earlier one on
    // the label, switching between red and black.
    label->setProperty("red", red);
    label->setStyleSheet(red ? QStringLiteral("color: #c62828;") : QStringLiteral("color: black;"));
}

void CardPanel::paintEvent(QPaintEvent *) { style::paintBackground(this); }

void CardPanel::resizeEvent(QResizeEvent *)
{
    // Resized to the full panel on every resize, so any tap outside the card lands on the overlay.
    if (auto *hidden = findChild<QWidget *>(QStringLiteral("hiddenButton"), Qt::FindDirectChildrenOnly))
        hidden->setGeometry(rect());
    if (m_card)
        placeCard(this, m_card, m_cardWidth, true);
}

}
