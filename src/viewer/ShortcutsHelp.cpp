/*
 * Builds the shortcuts panel as a two-column grid. A bold title spans the top row, and each entry
 * of shortcuts::helpLines() follows on its own row, with the keys on the left and the meaning on
 * the right. panelSize pads the grid's size hint for the popover frame around it.
 */
#include "viewer/ShortcutsHelp.h"

#include "viewer/ViewerShortcuts.h"

#include <QGridLayout>
#include <QLabel>

namespace lumora {

namespace {
constexpr int kLineHeight = 26;
}

ShortcutsHelp::ShortcutsHelp(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("shortcutsHelp"));
    setAccessibleName(QStringLiteral("Keyboard and mouse shortcuts"));
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(18);
    grid->setVerticalSpacing(0);
    auto *title = new QLabel(QStringLiteral("Keyboard and mouse"), this);
    title->setObjectName(QStringLiteral("shortcutsTitle"));
    title->setStyleSheet(QStringLiteral("color: #1d2733; font-size: 13pt; font-weight: bold;"));
    title->setMinimumHeight(34);
    grid->addWidget(title, 0, 0, 1, 2);
    int row = 1;
    for (const shortcuts::Line &line : shortcuts::helpLines()) {
        auto *keys = new QLabel(line.keys, this);
        auto *meaning = new QLabel(line.meaning, this);
        keys->setStyleSheet(QStringLiteral("color: #1f3b57; font-size: 10.5pt; font-weight: bold;"));
        meaning->setStyleSheet(QStringLiteral("color: #1d2733; font-size: 10.5pt;"));
        // Both labels carry the whole line as their accessible name, so a screen reader landing on
        // either cell speaks the keys and the meaning together.
        const QString spoken = line.keys + QStringLiteral(": ") + line.meaning;
        keys->setAccessibleName(spoken);
        meaning->setAccessibleName(spoken);
        // Vertical spacing is zero, so this minimum on the keys label alone sets each line's
        // height.
        keys->setMinimumHeight(kLineHeight);
        grid->addWidget(keys, row, 0);
        grid->addWidget(meaning, row, 1);
        ++row;
    }
    // The meaning column takes any extra width, and the empty row after the last line takes any
    // extra height, which keeps the lines packed under the title.
    grid->setColumnStretch(1, 1);
    grid->setRowStretch(row, 1);
}

QSize ShortcutsHelp::panelSize() const
{
    // The popover's frame and margins add 8 points on each side.
    return sizeHint() + QSize(16, 16);
}

}
