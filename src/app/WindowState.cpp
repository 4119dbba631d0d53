/*
 * Keeps the main window's geometry and full-screen flag in the INI file at
 * LumoraViewController::userDefaultsPath(), opening a fresh QSettings for each call. restore()
 * applies the saved geometry or a centred default, and save() writes both keys and syncs. show()
 * reads the full-screen key; it relies on restore() having run first, so that a saved maximised
 * state is already on the widget when isMaximized() is tested.
 */
#include "app/WindowState.h"

#include "app/LumoraViewController.h"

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
    // restoreGeometry fails on a missing key (an empty byte array) or on unreadable data, and
    // either sends the window to the default placement below.
    if (window.restoreGeometry(settings.value(kGeometry).toByteArray()))
        return;
    const QScreen *screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // Most of the screen, in its shape: portrait on a portrait tablet, wide on a monitor.
    const QRect room = screen->availableGeometry();
    // Example: a 1920x1040 available area gives 1632x884, grown to the widget's minimum size where
    // that is larger.
    const QSize size = (room.size() * 85 / 100).expandedTo(window.minimumSize());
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
