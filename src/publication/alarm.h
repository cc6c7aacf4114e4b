#pragma once

#include "platform/cancellation.h"

#include <QObject>
#include <QTimer>
#include <chrono>
#include <coroutine>
#include <memory>
#include <optional>
#include <vector>

// Wakes one coroutine that awaits it at the first of: a signal it was told to ring on, the
// cancellation of a task, or the end of its time limit. The coroutine resumes from the event loop, never
// inside the signal's emission, so it may delete the sender at once. The waiter then looks at what happened.
class Alarm {
public:
    explicit Alarm(std::optional<std::chrono::milliseconds> limit = std::nullopt);
    ~Alarm();
    Alarm(const Alarm&) = delete;
    Alarm& operator=(const Alarm&) = delete;

    template <typename Sender, typename Signal> void ringOn(Sender* sender, Signal signal) {
        QObject::connect(sender, signal, listener.get(), [this] { ring(); });
    }
    void ringOn(const platform::CancellationToken& cancel);

    // `co_await alarm.rung()` suspends until the alarm rings.
    auto rung() {
        struct Awaiter {
            Alarm& alarm;
            bool await_ready() const noexcept { return false; }
            void await_suspend(std::coroutine_handle<> coroutine) noexcept { alarm.waiting = coroutine; }
            void await_resume() const noexcept {}
        };
        return Awaiter{*this};
    }

private:
    struct DeleteLater {
        void operator()(QObject* object) const { object->deleteLater(); }
    };

    void ring() { timer->start(0); }

    // Deleted later: the resumed coroutine may end, and drop the alarm, inside the timer's own signal.
    std::unique_ptr<QTimer, DeleteLater> timer{new QTimer};
    // What the signals it rings on are delivered to. Deleted with the alarm, not later: a signal sent from
    // another thread just before the alarm went is already queued, and must go with it rather than ring
    // whatever alarm lives here next.
    std::unique_ptr<QObject> listener{new QObject};
    std::vector<QMetaObject::Connection> connections;
    std::coroutine_handle<> waiting;
    std::optional<platform::CancellationToken::Registration> cancelled;
};
