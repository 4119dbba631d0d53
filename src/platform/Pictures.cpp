#include "platform/Pictures.h"

#include "platform/Log.h"

#include <QAbstractButton>
#include <QDir>
#include <QFile>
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

bool Pictures::exists(const QString &name) { return QFile::exists(path(name)); }

QPixmap Pictures::pixmap(const QString &name)
{
    QPixmap pm(path(name));
    if (pm.isNull())
        LOG(QStringLiteral("Missing picture: %1"), name);
    return pm;
}

QStringList Pictures::names()
{
    ensureLoaded();
    return QDir(QStringLiteral(":/pictures")).entryList(QDir::Files, QDir::Name);
}

void Pictures::show(QLabel *label, const QString &name)
{
    label->setProperty("pictureName", name);
    const QPixmap pm = pixmap(name);
    label->setPixmap(pm);
    if (!pm.isNull())
        label->resize(pm.size());
}

void Pictures::show(QAbstractButton *button, const QString &name, const QString &pressedName)
{
    button->setProperty("pictureName", name);
    const QPixmap pm = pixmap(name);
    // A style sheet keeps the pressed picture; the icon route would lose it.
    QString css = QStringLiteral("QAbstractButton { border: none; background: transparent; border-image: url(%1); }")
                      .arg(path(name));
    if (!pressedName.isEmpty())
        css += QStringLiteral(" QAbstractButton:pressed { border-image: url(%1); }").arg(path(pressedName));
    button->setStyleSheet(css);
    if (!pm.isNull())
        button->setFixedSize(pm.size());
}

QString Pictures::pictureName(const QWidget *widget) { return widget->property("pictureName").toString(); }

}
