#include "platform/Pictures.h"

#include "platform/Log.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QLabel>

// The pictures live in a static object whose initialiser must be referenced to be linked in.
static void initPictureResources() { Q_INIT_RESOURCE(pictures); }

namespace lumora {

static void ensureLoaded()
{
    static const bool once = (initPictureResources(), true);
    Q_UNUSED(once);
}

QString Pictures::path(const QString &name)
{
    ensureLoaded();
    return QStringLiteral(":/pictures/") + name;
}

QString Pictures::doubleSizeName(const QString &name)
{
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? name + QStringLiteral("@2x") : name.left(dot) + QStringLiteral("@2x") + name.mid(dot);
}

QString Pictures::pathForScreen(const QString &name)
{
    // The highest ratio of any screen: a window moved to the sharper screen stays crisp.
    if (qGuiApp && qGuiApp->devicePixelRatio() > 1.0) {
        const QString sharp = path(doubleSizeName(name));
        if (QFile::exists(sharp))
            return sharp;
    }
    return path(name);
}

bool Pictures::exists(const QString &name) { return QFile::exists(path(name)); }

QPixmap Pictures::pixmap(const QString &name)
{
    const QString file = pathForScreen(name);
    QPixmap pm(file);
    if (pm.isNull())
        LOG(QStringLiteral("Missing picture: %1"), name);
    else if (file != path(name))
        pm.setDevicePixelRatio(2.0);
    return pm;
}

QStringList Pictures::names()
{
    ensureLoaded();
    QStringList out;
    for (const QString &file : QDir(QStringLiteral(":/pictures")).entryList(QDir::Files, QDir::Name))
        if (!file.contains(QLatin1String("@2x")))
            out << file;
    return out;
}

void Pictures::show(QLabel *label, const QString &name)
{
    label->setProperty("pictureName", name);
    const QPixmap pm = pixmap(name);
    label->setPixmap(pm);
    if (!pm.isNull())
        label->resize(pm.deviceIndependentSize().toSize());
}

void Pictures::show(QAbstractButton *button, const QString &name, const QString &pressedName)
{
    button->setProperty("pictureName", name);
    const QPixmap pm = pixmap(name);
    // A style sheet keeps the pressed picture; the icon route would lose it. The border image
    // fills the button, so the double-size picture lands one to one on a sharp screen.
    QString css = QStringLiteral("QAbstractButton { border: none; background: transparent; border-image: url(%1); }")
                      .arg(pathForScreen(name));
    if (!pressedName.isEmpty())
        css += QStringLiteral(" QAbstractButton:pressed { border-image: url(%1); }").arg(pathForScreen(pressedName));
    button->setStyleSheet(css);
    if (!pm.isNull())
        button->setFixedSize(pm.deviceIndependentSize().toSize());
}

QString Pictures::pictureName(const QWidget *widget) { return widget->property("pictureName").toString(); }

}
