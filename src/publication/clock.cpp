/*
 * Provides steady time, which changes to the system clock do not move, and a sleep that returns
 * normally both at its end and on cancellation.
 */
#include "clock.h"

#include "alarm.h"

namespace {

class SteadyClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::steady_clock::now(); }

    QCoro::Task<> sleep(std::chrono::milliseconds duration, platform::CancellationToken cancel) override {
        Alarm alarm(duration);
        alarm.ringOn(cancel);
        co_await alarm.rung();
    }
};

} // namespace

std::shared_ptr<Clock> Clock::steady() {
    return std::make_shared<SteadyClock>();
}
