#pragma once

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <string>

// At most `limit` events per address within a sliding `window`. Kept in this instance's memory: behind a
// load balancer each instance counts for itself.
class RateLimiter {
public:
    using Clock = std::chrono::steady_clock;

    RateLimiter(int limit, std::chrono::seconds window) : limit(limit), window(window) {}

    // Whether `address` has used up its events.
    bool exhausted(const std::string& address, Clock::time_point now = Clock::now());
    void record(const std::string& address, Clock::time_point now = Clock::now());
    // Records an event unless the address is exhausted; tells whether it was allowed.
    bool allow(const std::string& address, Clock::time_point now = Clock::now());

private:
    // The address's events still inside the window; the caller holds the lock.
    std::deque<Clock::time_point>& recent(const std::string& address, Clock::time_point now);
    void forgetOld(std::deque<Clock::time_point>& events, Clock::time_point now) const;

    const int limit;
    const std::chrono::seconds window;
    std::mutex mutex;
    std::map<std::string, std::deque<Clock::time_point>> events;
    Clock::time_point lastSweep{};
};
