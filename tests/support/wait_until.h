#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <functional>

// Polls `done` until it holds, for at most `timeoutMs`; whether it held. For waiting on other processes,
// without an event loop.
inline bool waitUntil(const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QThread::msleep(100);
    }
    return true;
}
