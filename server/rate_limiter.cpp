/*
 * Keeps a time-ordered list of events per address; the public calls lock the mutex, have recent
 * prune and return the list, then compare its size with the limit or append to it.
 */
#include "rate_limiter.h"

std::deque<RateLimiter::Clock::time_point>& RateLimiter::recent(const std::string& address,
                                                                Clock::time_point now) {
    // Addresses that went quiet are dropped now and then, so the table stays small.
    if (now - lastSweep >= window) {
        // erase returns the next entry, so the map can shrink during the walk.
        for (auto entry = events.begin(); entry != events.end();) {
            forgetOld(entry->second, now);
            entry = entry->second.empty() ? events.erase(entry) : std::next(entry);
        }
        lastSweep = now;
    }
    // An unseen address gets an empty list here. Sweeping comes first, since it could erase the
    // very entry being returned.
    std::deque<Clock::time_point>& list = events[address];
    forgetOld(list, now);
    return list;
}

void RateLimiter::forgetOld(std::deque<Clock::time_point>& list, Clock::time_point now) const {
    // Relies on the oldest event being in front; one exactly `window` old no longer counts.
    while (!list.empty() && now - list.front() >= window)
        list.pop_front();
}

bool RateLimiter::exhausted(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex);
    return int(recent(address, now).size()) >= limit;
}

void RateLimiter::record(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex);
    recent(address, now).push_back(now);
}

// Check and append share one lock, so two requests cannot both take the last place. A refused
// event is not recorded and does not prolong the wait.
bool RateLimiter::allow(const std::string& address, Clock::time_point now) {
    const std::lock_guard lock(mutex);
    std::deque<Clock::time_point>& list = recent(address, now);
    if (int(list.size()) >= limit)
        return false;
    list.push_back(now);
    return true;
}
