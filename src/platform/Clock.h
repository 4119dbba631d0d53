#pragma once
#include <QDate>
#include <QDateTime>

namespace lumora {

// "Now" and "today" in local time; tests pin them with Clock::Pin.
class Clock {
public:
    static QDateTime now();
    static QDate today() { return now().date(); }

    class Pin {
    public:
        explicit Pin(const QDateTime &at);
        ~Pin();
        Pin(const Pin &) = delete;
        Pin &operator=(const Pin &) = delete;
    };
};

}
