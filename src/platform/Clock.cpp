/*
 * now() returns the pinned time while it is valid, else the real local time; a Pin sets it and its
 * destructor resets it to invalid.
 */
#include "platform/Clock.h"

#include <atomic>
#include <mutex>

namespace lumora {

namespace {
std::mutex pinMutex;
QDateTime pinned;
}

QDateTime Clock::now()
{
    std::lock_guard lock(pinMutex);
    return pinned.isValid() ? pinned : QDateTime::currentDateTime();
}

Clock::Pin::Pin(const QDateTime &at)
{
    std::lock_guard lock(pinMutex);
    pinned = at;
}

Clock::Pin::~Pin()
{
    std::lock_guard lock(pinMutex);
    pinned = QDateTime();
}

}
