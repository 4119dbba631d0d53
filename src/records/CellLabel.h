#pragma once
#include <QLabel>
#include <QString>

namespace lumora {

// A label of a list cell (record row, series row): named for the tests and AT-SPI, styled by
// `css`. Label is QLabel or one of its subclasses (ElidedLabel).
template <class Label = QLabel>
Label *cellLabel(QWidget *parent, const char *name, const char *css)
{
    auto *l = new Label(parent);
    l->setObjectName(QString::fromLatin1(name));
    l->setStyleSheet(QString::fromLatin1(css));
    return l;
}

}
