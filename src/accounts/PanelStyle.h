/*
 * Holds the style-sheet strings for three button kinds and a background painter shared by the
 * account panels; callers pass the strings to setStyleSheet.
 */
#pragma once
#include "platform/PanelBackground.h"
#include <QLinearGradient>
#include <QPainter>
#include <QString>
#include <QWidget>

namespace lumora::style {

// The product's one look for the panels drawn in code (pictures come from the table).
inline QString primaryButton()
{
    // A filled button: a vertical two-stop gradient with white bold text, and a single darker
    // solid fill while pressed.
    return QStringLiteral(
        "QPushButton { background: qlineargradient(x1:0,y1:0,x2:0,y2:1, stop:0 #239387, stop:1 #1a746b);"
        " color: white; border: 1px solid #155e57; border-radius: 10px; padding: 8px 18px;"
        " font-family: 'DejaVu Sans'; font-size: 12pt; font-weight: bold; }"
        "QPushButton:pressed { background: #155e57; }");
}

inline QString secondaryButton()
{
    // An outlined button with a white fill and the same radius, padding and font as the primary
    // one.
    return QStringLiteral(
        "QPushButton { background: #ffffff; color: #1f3b57; border: 1px solid #b8c3d1; border-radius: 10px;"
        " padding: 8px 18px; font-family: 'DejaVu Sans'; font-size: 12pt; font-weight: bold; }"
        "QPushButton:pressed { background: #e4e9f0; }");
}

inline QString linkButton()
{
    // Borderless, transparent, underlined text; only the text colour changes when pressed.
    return QStringLiteral(
        "QPushButton { background: transparent; color: #239387; border: none; padding: 8px 6px;"
        " font-family: 'DejaVu Sans'; font-size: 11.25pt; text-decoration: underline; }"
        "QPushButton:pressed { color: #1a746b; }");
}

// The full-screen background behind the cards and information panels.
inline void paintBackground(QWidget *panel) { paintPanelBackground(panel); }

}
