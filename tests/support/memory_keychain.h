/*
 * Keeps entries in a map under the pair of service and account, so two items with the same pair
 * share one entry. The four overridden operations look at the refusal switch under the mutex; put
 * and stored skip it, so a test can prepare and inspect entries while the store refuses. Stop
 * tokens are ignored.
 */
#pragma once

#include "platform/keychain.h"

#include <map>
#include <mutex>
#include <utility>

// A keychain kept in memory, safe to use from the worker threads that keychain calls run on. `refuse`
// makes every operation fail as a locked or unreachable store would.
class MemoryKeychain final : public platform::Keychain {
public:
    std::optional<QByteArray> read(const Item& item, std::stop_token) override {
        const std::lock_guard lock(mutex);
        const auto found = items.find(name(item));
        // A refusal looks the same as a missing item here: both give nullopt.
        if (refusing || found == items.end())
            return std::nullopt;
        return found->second;
    }
    Result update(const Item& item, const QByteArray& data, std::stop_token) override {
        const std::lock_guard lock(mutex);
        const auto found = items.find(name(item));
        // Tested before the lookup result, so a refusing store says refused even for an unknown
        // item.
        if (refusing)
            return Result::refused;
        if (found == items.end())
            return Result::itemNotFound;
        found->second = data;
        return Result::success;
    }
    Result add(const Item& item, const QByteArray& data, std::stop_token) override {
        const std::lock_guard lock(mutex);
        // A duplicate add is refused and leaves the old data as it was; update is what replaces
        // it.
        if (refusing || items.count(name(item)))
            return Result::refused;
        items[name(item)] = data;
        return Result::success;
    }
    Result remove(const Item& item, std::stop_token) override {
        const std::lock_guard lock(mutex);
        if (refusing)
            return Result::refused;
        // erase returns how many entries went, 0 or 1 for a map.
        return items.erase(name(item)) ? Result::success : Result::itemNotFound;
    }

    void refuse(bool on) {
        const std::lock_guard lock(mutex);
        refusing = on;
    }
    void put(const Item& item, QByteArray data) {
        const std::lock_guard lock(mutex);
        items[name(item)] = std::move(data);
    }
    std::optional<QByteArray> stored(const Item& item) const {
        const std::lock_guard lock(mutex);
        const auto found = items.find(name(item));
        return found == items.end() ? std::nullopt : std::optional(found->second);
    }

private:
    static std::pair<QString, QString> name(const Item& item) { return {item.service, item.account}; }

    mutable std::mutex mutex;
    bool refusing = false;
    std::map<std::pair<QString, QString>, QByteArray> items;
};
