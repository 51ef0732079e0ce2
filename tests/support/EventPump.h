#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <functional>

// How long a test waits for something it expects: far longer than anything the window does
// takes, even in the sanitizer build on a busy two-core machine, so that reaching it means
// the awaited thing never came.
inline constexpr int EventDeadlineMs = 60000;

// Lets the event loop run, timer ticks included, until `done` holds or the deadline passes.
inline bool runEventsUntil(const std::function<bool()>& done, int timeoutMs = EventDeadlineMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// Counts a timer's timeouts from its making on. It is connected after the window's own tick
// handler, so a tick is counted once its handler has returned.
class TickCounter {
  public:
    explicit TickCounter(QTimer* timer)
        : connection_(QObject::connect(timer, &QTimer::timeout, [this] { ++ticks_; })) {}
    ~TickCounter() { QObject::disconnect(connection_); }
    TickCounter(const TickCounter&) = delete;
    TickCounter& operator=(const TickCounter&) = delete;

    int ticks() const { return ticks_; }
    // Runs events until `count` more ticks have run; false if they did not by the deadline.
    bool waitForMore(int count = 2) {
        const int target = ticks_ + count;
        return runEventsUntil([&] { return ticks_ >= target; });
    }

  private:
    int ticks_ = 0;
    QMetaObject::Connection connection_;
};
