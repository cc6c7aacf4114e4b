#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <chrono>

// Watches the event loop while a test waits: how often a 20 ms timer got its turn, and how long it was.
class EventLoopWatch {
public:
    EventLoopWatch() {
        QObject::connect(&ticker, &QTimer::timeout, [this] { ++ticks; });
        ticker.start(std::chrono::milliseconds(20));
        clock.start();
    }

    qint64 elapsedMs() const { return clock.elapsed(); }

    int ticks = 0;

private:
    QTimer ticker;
    QElapsedTimer clock;
};
