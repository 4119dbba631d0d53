#include "app/WindowState.h"

#include "app/LumoraViewController.h"
#include "platform/Orientation.h"

#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QWidget>

namespace lumora::windowstate {

namespace {
const QString kGeometry = QStringLiteral("windowGeometry");
const QString kFullScreen = QStringLiteral("windowFullScreen");

}

void restore(QWidget &window)
{
    QSettings settings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat);
    if (window.restoreGeometry(settings.value(kGeometry).toByteArray()))
        return;
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect room = screen->availableGeometry();
    QSize size = fullScreenSize(Orientation::Portrait);
    if (size.height() > room.height() || size.width() > room.width())
        size = (room.size() * 9 / 10).expandedTo(window.minimumSize());
    window.resize(size);
    window.move(room.center() - QPoint(size.width() / 2, size.height() / 2));
}

void save(const QWidget &window)
{
    QSettings settings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat);
    settings.setValue(kGeometry, window.saveGeometry());
    settings.setValue(kFullScreen, window.isFullScreen());
    settings.sync();
}

void show(QWidget &window)
{
    QSettings settings(LumoraViewController::userDefaultsPath(), QSettings::IniFormat);
    if (settings.value(kFullScreen).toBool())
        window.showFullScreen();
    else if (window.isMaximized())
        window.showMaximized();
    else
        window.show();
}

}
