#pragma once

#include "platform/cancellation.h"
#include "platform/keychain.h"

#include <QCoroTask>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

// The service credential: in memory for this run, and in the user's keychain for the next ones. The keychain
// never raises an error: a failed read means no credential, a failed write keeps it in memory only. Its
// calls run on a thread of their own, because the Secret Service may wait for an unlock prompt or not answer
// at all; meanwhile the event loop keeps turning, and a call unanswered after `keychainLimit` counts as a
// refusal.
class CredentialStore {
public:
    CredentialStore(std::shared_ptr<platform::Keychain> keychain, QString service,
                    std::chrono::milliseconds keychainLimit);

    // The memory credential, else the keychain's (not copied into memory). Throws CancellationError.
    QCoro::Task<std::optional<QString>> savedToken(platform::CancellationToken cancel);
    // Never fails, and a cancelled task does not interrupt it: once the service has confirmed the credential
    // it is written, whatever the user does next. Only `keychainLimit` ends the wait.
    QCoro::Task<> remember(QString credential);
    QCoro::Task<> forget(platform::CancellationToken cancel);

    // The keychain item that holds the credential.
    const platform::Keychain::Item key;

private:
    using Job = std::function<void(platform::Keychain&, std::stop_token)>;
    // True when `job` finished in time; otherwise it is told to stop and left to end alone.
    QCoro::Task<bool> offThread(Job job, platform::CancellationToken cancel);

    const std::shared_ptr<platform::Keychain> keychain;
    const std::chrono::milliseconds keychainLimit;
    // Keeps keychain calls in the order they were made, even when a wait was given up.
    const std::shared_ptr<std::mutex> keychainOrder = std::make_shared<std::mutex>();
    std::optional<QString> memoryToken;
};
