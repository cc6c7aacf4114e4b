/*
 * Keeps a credential in memory and in the keychain, with each keychain call made on a worker
 * thread while the calling coroutine waits on an alarm. Reading, writing and deleting each build a
 * job for the same function, which reports whether it ended before the limit or a cancellation.
 * What a worker uses is copied or shared, because it may outlive the wait.
 */
#include "credential_store.h"

#include "alarm.h"

#include <QStringDecoder>
#include <QThread>
#include <atomic>

CredentialStore::CredentialStore(std::shared_ptr<platform::Keychain> keychain, QString service,
                                 std::chrono::milliseconds keychainLimit)
    : key{std::move(service), QStringLiteral("desktop")}, keychain(std::move(keychain)),
      keychainLimit(keychainLimit) {}

QCoro::Task<bool> CredentialStore::offThread(Job job, platform::CancellationToken cancel) {
    auto stop = std::make_shared<std::stop_source>();
    // The alarm does not say why it rang; this flag tells a finished job from a wait that was
    // given up.
    auto done = std::make_shared<std::atomic<bool>>(false);
    QThread* worker =
        QThread::create([job = std::move(job), keychain = keychain, order = keychainOrder, stop, done] {
            // An abandoned job holds the lock until its call returns. Later jobs queue behind it,
            // and that time counts against their own limit.
            const std::lock_guard lock(*order);
            job(*keychain, stop->get_token());
            done->store(true, std::memory_order_release);
        });
    // The thread object outlives an abandoned wait and goes away once the call has ended.
    QObject::connect(worker, &QThread::finished, worker, &QObject::deleteLater);
    Alarm alarm(keychainLimit);
    alarm.ringOn(worker, &QThread::finished);
    alarm.ringOn(cancel);
    // Started only after the alarm is connected, so even a job that ends at once wakes the wait.
    worker->start();
    co_await alarm.rung();
    if (done->load(std::memory_order_acquire))
        co_return true;
    stop->request_stop();
    co_return false;
}

QCoro::Task<std::optional<QString>> CredentialStore::savedToken(platform::CancellationToken cancel) {
    // A copy: QCoro's promise moves out of any lvalue it is given, and this one must stay.
    if (memoryToken)
        co_return std::optional<QString>(memoryToken);
    // Shared with the job, which may still write its result after this coroutine has gone.
    auto data = std::make_shared<std::optional<QByteArray>>();
    // Jobs are named before the co_await: g++ 12 destroys a lambda temporary there twice.
    Job read = [item = key, data](platform::Keychain& keychain, std::stop_token stop) {
        *data = keychain.read(item, std::move(stop));
    };
    const bool answered = co_await offThread(std::move(read), cancel);
    // offThread returns false for a cancellation and for the limit alike; this check separates
    // them.
    cancel.throwIfCancelled();
    if (!answered || !*data)
        co_return std::nullopt;
    QStringDecoder utf8(QStringDecoder::Utf8);
    QString credential = utf8(**data);
    if (utf8.hasError())
        co_return std::nullopt;
    co_return credential;
}

QCoro::Task<> CredentialStore::remember(QString credential) {
    memoryToken = credential;
    Job write = [item = key, data = credential.toUtf8()](platform::Keychain& keychain, std::stop_token stop) {
        // Only a missing item leads to an add; any other result ends the job.
        if (keychain.update(item, data, stop) == platform::Keychain::Result::itemNotFound)
            keychain.add(item, data, stop);
    };
    co_await offThread(std::move(write), platform::CancellationToken());
}

QCoro::Task<> CredentialStore::forget(platform::CancellationToken cancel) {
    memoryToken.reset();
    Job remove = [item = key](platform::Keychain& keychain, std::stop_token stop) {
        keychain.remove(item, std::move(stop));
    };
    co_await offThread(std::move(remove), std::move(cancel));
}
