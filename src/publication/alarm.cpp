/*
 * Runs the time limit, the signals and the cancellation through one single-shot timer, whose
 * timeout resumes the waiting coroutine.
 */
#include "alarm.h"

Alarm::Alarm(std::optional<std::chrono::milliseconds> limit) {
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    connections.push_back(QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [this] {
        // Cleared before the resume, since the coroutine may destroy this alarm while it runs.
        if (const std::coroutine_handle<> coroutine = std::exchange(waiting, nullptr))
            coroutine.resume();
    }));
    if (limit)
        timer->start(*limit);
}

void Alarm::ringOn(const platform::CancellationToken& cancel) {
    cancelled.emplace(cancel.onCancel([this] { ring(); }));
}

Alarm::~Alarm() {
    // The timer is deleted later than the alarm, so its handler, which holds this, must be cut off
    // now.
    for (const QMetaObject::Connection& connection : connections)
        QObject::disconnect(connection);
    timer->stop();
}
