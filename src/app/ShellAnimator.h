#pragma once
#include <QtGlobal>
#include <functional>

class QObject;
class QWidget;

namespace lumora {

// The shell's one-shot timers, fades and flips. The application uses the real one; tests
// use a manual one so the start-up runs without waiting for real seconds.
class ShellAnimator {
public:
    virtual ~ShellAnimator() = default;
    // Runs `done` once after `ms` (not when `context` is gone by then).
    virtual void singleShot(int ms, QObject *context, std::function<void()> done);
    // Fades `widget` from one opacity to another over `ms`, then runs `done`.
    virtual void fade(QWidget *widget, qreal from, qreal to, int ms, std::function<void()> done);
    // Turns `from` over to show `to` (both children of `host`), like a card flipped about
    // its vertical axis, from the right or from the left; then runs `done`.
    virtual void flip(QWidget *host, QWidget *from, QWidget *to, bool fromRight, int ms, std::function<void()> done);
};

}
