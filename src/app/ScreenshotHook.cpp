/*
 * Reads the screenshot environment variables and waits, then runs the listed steps on the
 * controller and waits again. It then grabs the controller's window into a PNG file and quits the
 * application with 0 when the file was saved and 1 when it was not.
 */
#include "app/ScreenshotHook.h"

#include "app/LumoraViewController.h"
#include "platform/Log.h"

#include <QCoreApplication>
#include <QPixmap>
#include <QPointer>
#include <QTimer>

namespace lumora {

namespace {
int envMs(const char *name, int fallback)
{
    bool ok = false;
    // An unset or non-numeric variable gives the fallback. For example, AFTER=abc still waits 3500
    // ms.
    const int v = qEnvironmentVariableIntValue(name, &ok);
    return ok ? v : fallback;
}

void runStep(LumoraViewController &vc, const QString &step)
{
    const QString name = step.section(QLatin1Char(':'), 0, 0).trimmed();
    // "alert:42" gives name "alert" and value 42; "rotate" has no second section, so its value is
    // 0.
    const int value = step.section(QLatin1Char(':'), 1, 1).toInt();
    if (name == QLatin1String("rotate"))
        vc.rotate();
    else if (name == QLatin1String("alert"))
        vc.showAlert(value);
    else if (name == QLatin1String("open"))
        vc.openPanel(value);
    else
        LOG(QStringLiteral("Unknown screenshot step: %1"), step);
}
}

void installScreenshotHook(LumoraViewController &vc)
{
    const QString file = qEnvironmentVariable("LUMORA_SCREENSHOT");
    if (file.isEmpty())
        return;
    const QStringList steps = qEnvironmentVariable("LUMORA_SCREENSHOT_STEPS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    // With no steps there is nothing to settle, so the grab follows at once unless SETTLE says
    // otherwise.
    const int settle = steps.isEmpty() ? envMs("LUMORA_SCREENSHOT_SETTLE", 0) : envMs("LUMORA_SCREENSHOT_SETTLE", 1000);
    QPointer<LumoraViewController> guard(&vc);
    // With the controller as context, the timer does not fire if the controller is destroyed
    // first.
    QTimer::singleShot(envMs("LUMORA_SCREENSHOT_AFTER", 3500), &vc, [guard, steps, settle, file] {
        for (const QString &step : steps)
            runStep(*guard, step);
        QTimer::singleShot(settle, guard, [guard, file] {
            const bool saved = guard->grab().save(file, "PNG");
            LOG(saved ? QStringLiteral("Screenshot saved: %1") : QStringLiteral("Screenshot failed: %1"), file);
            QCoreApplication::exit(saved ? 0 : 1);
        });
    });
}

}
