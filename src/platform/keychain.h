#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>
#include <stop_token>

namespace platform {

// A secure store of generic-password items, named by service and account. Every operation blocks until the
// store answers, so callers run them away from the event loop; `stop` gives up a pending operation (for
// example while the store waits for the user to unlock it), which then counts as a refusal.
class Keychain {
public:
    struct Item {
        QString service;
        QString account;
    };
    enum class Result { success, itemNotFound, refused };

    virtual ~Keychain() = default;

    // The item's data; none when there is no such item or the store refuses.
    virtual std::optional<QByteArray> read(const Item& item, std::stop_token stop) = 0;
    // Replaces the data of an existing item, leaving the rest of it as it was.
    virtual Result update(const Item& item, const QByteArray& data, std::stop_token stop) = 0;
    // Creates the item, readable only while the user's keyring is unlocked.
    virtual Result add(const Item& item, const QByteArray& data, std::stop_token stop) = 0;
    virtual Result remove(const Item& item, std::stop_token stop) = 0;

    // The user's keyring through the Secret Service on the session bus.
    static std::shared_ptr<Keychain> secretService();
};

} // namespace platform
