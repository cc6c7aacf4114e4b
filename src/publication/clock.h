#pragma once

#include "platform/cancellation.h"

#include <QCoroTask>
#include <chrono>
#include <memory>

// Time as the publication tasks see it, so that tests can let minutes pass at once.
class Clock {
public:
    using TimePoint = std::chrono::steady_clock::time_point;

    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
    // Returns when `duration` has passed, or at once when `cancel` fires; the caller checks which.
    virtual QCoro::Task<> sleep(std::chrono::milliseconds duration, platform::CancellationToken cancel) = 0;

    // The monotonic clock and event-loop timers.
    static std::shared_ptr<Clock> steady();
};
