#pragma once
#include <QPixmap>
#include <QString>
#include <QStringList>

class QAbstractButton;
class QLabel;
class QWidget;

namespace lumora {

// Named pictures ("dialog-no-internet.png") compiled into the resources under :/pictures/,
// each also drawn at twice its size ("dialog-no-internet@2x.png") for sharp screens. A widget showing a named picture keeps the name in its "pictureName" property so tests
// and automation can tell which picture is on screen.
class Pictures {
public:
    static QString path(const QString &name);      // ":/pictures/<name>"
    // The double-size picture when a screen has a device pixel ratio above 1, else path().
    static QString pathForScreen(const QString &name);
    static QString doubleSizeName(const QString &name);   // "a.png" -> "a@2x.png"
    static bool exists(const QString &name);
    // Null when missing (logged); at device pixel ratio 2 the double-size picture with that
    // ratio set, so its size in points stays the table's.
    static QPixmap pixmap(const QString &name);
    static QStringList names();                     // every picture of the table

    // Shows `name` on a label (sized to the picture) or as a button's icon/background.
    static void show(QLabel *label, const QString &name);
    static void show(QAbstractButton *button, const QString &name, const QString &pressedName = {});
    static QString pictureName(const QWidget *widget);
};

}
