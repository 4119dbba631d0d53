#pragma once
#include <QPixmap>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QWidget;

namespace lumora {

// Named pictures ("dialog-no-internet.png") compiled into the resources under :/pictures/.
// A widget showing a named picture keeps the name in its "pictureName" property so tests
// and automation can tell which picture is on screen.
class Pictures {
public:
    static QString path(const QString &name);      // ":/pictures/<name>"
    static bool exists(const QString &name);
    static QPixmap pixmap(const QString &name);     // null pixmap when missing (logged)
    static QStringList names();                     // every compiled picture

    // Shows `name` on a label (sized to the picture) or as a button's icon/background.
    static void show(QLabel *label, const QString &name);
    static void show(QAbstractButton *button, const QString &name, const QString &pressedName = {});
    static QString pictureName(const QWidget *widget);
};

}
