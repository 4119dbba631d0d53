#pragma once
#include <QLineEdit>
#include <QToolButton>

namespace lumora {

// Names a search bar and its clear button (a picture only) for assistive technology.
inline void nameSearchBar(QLineEdit *bar)
{
    bar->setAccessibleName(QObject::tr("Search"));
    for (QToolButton *clear : bar->findChildren<QToolButton *>())
        clear->setAccessibleName(QObject::tr("Clear search"));
}

}
