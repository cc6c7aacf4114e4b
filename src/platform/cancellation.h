#pragma once

#include "platform/errors.h"

#include <functional>
#include <map>
#include <memory>

namespace platform {

// The cancel signal of one asynchronous task, shared by the task and whoever may cancel it (copies share it).
// Waits register what ends them early (abort a transfer, wake a sleep); the task itself checks the flag
// between steps. Used only on the main thread.
class CancellationToken {
    struct Shared;

public:
    // Keeps a reaction registered for as long as it lives.
    class Registration {
    public:
        Registration() = default;
        Registration(Registration&&) = default;
        Registration& operator=(Registration&&) = delete;
        ~Registration() {
            if (auto state = owner.lock())
                state->reactions.erase(id);
        }

    private:
        friend class CancellationToken;
        std::weak_ptr<Shared> owner;
        int id = 0;
    };

    CancellationToken() : shared(std::make_shared<Shared>()) {}

    void cancel() {
        if (shared->cancelled)
            return;
        shared->cancelled = true;
        // A reaction may resume a task that drops other registrations, so run from a copy.
        const auto reactions = shared->reactions;
        for (const auto& [id, react] : reactions)
            react();
    }

    bool isCancelled() const { return shared->cancelled; }

    void throwIfCancelled() const {
        if (shared->cancelled)
            throw CancellationError();
    }

    // `react` runs once when the token is cancelled, or at once when it already is.
    [[nodiscard]] Registration onCancel(std::function<void()> react) const {
        Registration registration;
        if (shared->cancelled) {
            react();
            return registration;
        }
        registration.owner = shared;
        registration.id = ++shared->lastId;
        shared->reactions.emplace(registration.id, std::move(react));
        return registration;
    }

private:
    struct Shared {
        bool cancelled = false;
        int lastId = 0;
        std::map<int, std::function<void()>> reactions;
    };
    std::shared_ptr<Shared> shared;
};

} // namespace platform
