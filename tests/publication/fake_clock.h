#pragma once

#include "publication/clock.h"

#include <atomic>
#include <functional>

// A clock whose sleeps return at once and move its time on by the amount slept. `onSleep` runs after each
// sleep with its number (1, 2, …), so a test can act in the middle of a wait. Its time may be read from the
// test service's threads.
class FakeClock final : public Clock {
public:
    TimePoint now() const override { return TimePoint(elapsed.load()); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, platform::CancellationToken) override {
        elapsed = elapsed.load() + duration;
        ++sleeps;
        if (onSleep)
            onSleep(sleeps);
        co_return;
    }

    std::chrono::nanoseconds stamp() const { return elapsed.load(); }

    std::function<void(int)> onSleep;
    int sleeps = 0;

private:
    std::atomic<std::chrono::nanoseconds> elapsed{std::chrono::hours(1)};
};
