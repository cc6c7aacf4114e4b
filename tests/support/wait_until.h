#pragma once

#include <QElapsedTimer>
#include <QThread>
#include <functional>

// Polls `done` until it holds or `timeoutMs` has passed; whether it held.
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
