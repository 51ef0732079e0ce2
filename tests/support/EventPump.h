#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <functional>

// Lets the event loop run, timer ticks included, until `done` holds or time runs out.
inline bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = 3000) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

inline void runEventsFor(int ms) {
    runEventsUntil([] { return false; }, ms);
}
