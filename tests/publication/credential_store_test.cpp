/*
 * Checks how CredentialStore combines its own memory with a keychain that works, refuses, stays
 * silent or cannot be reached. A credential passed to remember() stays usable whatever the
 * keychain does, while one merely read from the keychain is fetched anew each time. The
 * asynchronous calls are run to their end by runTask. The last test covers the cancellable sleep
 * of the steady Clock.
 */
#include "event_loop_watch.h"
#include "memory_keychain.h"
#include "publication/clock.h"
#include "publication/credential_store.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QTimer>
#include <condition_variable>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

const QString service = QStringLiteral("test.ombrix.publication");
// The store is given only the service, so the second part must match the name the store itself
// uses; otherwise put() and stored() would look at a different item.
const platform::Keychain::Item key{service, QStringLiteral("desktop")};

std::optional<QString> savedToken(CredentialStore& store) {
    return runTask(store.savedToken({}));
}

TEST(CredentialStoreTest, KeychainItemIsReadEachTimeAndWrittenOnRemember) {
    auto keychain = std::make_shared<MemoryKeychain>();
    CredentialStore store(keychain, service, 30s);
    EXPECT_EQ(savedToken(store), std::nullopt);

    keychain->put(key, "первый");
    EXPECT_EQ(savedToken(store), QStringLiteral("первый"));
    keychain->put(key, "second");
    EXPECT_EQ(savedToken(store), QStringLiteral("second")) << "a keychain read is not kept in memory";

    runTask(store.remember(QStringLiteral("third")));
    EXPECT_EQ(keychain->stored(key), QByteArray("third"));
    keychain->put(key, "changed behind our back");
    EXPECT_EQ(savedToken(store), QStringLiteral("third")) << "the remembered credential wins";
    EXPECT_EQ(savedToken(store), QStringLiteral("third")) << "and is still there for the next use";

    // Both places must be emptied: the keychain holds a changed value by now and the memory holds
    // "third", and either one left behind would show in the two checks below.
    runTask(store.forget({}));
    EXPECT_EQ(keychain->stored(key), std::nullopt);
    EXPECT_EQ(savedToken(store), std::nullopt);
}

TEST(CredentialStoreTest, RememberAddsTheItemWhenThereIsNone) {
    auto keychain = std::make_shared<MemoryKeychain>();
    runTask(CredentialStore(keychain, service, 30s).remember(QStringLiteral("new")));
    EXPECT_EQ(keychain->stored(key), QByteArray("new"));
    // A second store starts with nothing in memory, so its answer can only come from the keychain.
    // The temporary unique_ptr lives until the end of the full expression, long enough for the
    // task to finish.
    EXPECT_EQ(savedToken(*std::make_unique<CredentialStore>(keychain, service, 30s)), QStringLiteral("new"));
}

TEST(CredentialStoreTest, RefusingKeychainLeavesTheCredentialInMemory) {
    auto keychain = std::make_shared<MemoryKeychain>();
    keychain->refuse(true);
    CredentialStore store(keychain, service, 30s);
    runTask(store.remember(QStringLiteral("kept")));
    EXPECT_EQ(savedToken(store), QStringLiteral("kept"));
    keychain->refuse(false);
    // Nothing reached the keychain, so the credential read above came from memory.
    EXPECT_EQ(keychain->stored(key), std::nullopt);
}

TEST(CredentialStoreTest, ItemThatIsNotUtf8GivesNoCredential) {
    auto keychain = std::make_shared<MemoryKeychain>();
    // The bytes 0xff and 0xfe cannot occur in UTF-8.
    keychain->put(key, QByteArray("ab\xff\xfe", 4));
    CredentialStore store(keychain, service, 30s);
    EXPECT_EQ(savedToken(store), std::nullopt);
}

// A store that never answers until it is told to stop, like the Secret Service waiting on an unlock prompt.
class SilentKeychain final : public platform::Keychain {
public:
    // Returns a value rather than nullopt, so a store that used an answer arriving after its time
    // limit would be caught.
    std::optional<QByteArray> read(const Item&, std::stop_token stop) override {
        wait(stop);
        return QByteArray("late");
    }
    Result update(const Item&, const QByteArray&, std::stop_token stop) override { return wait(stop); }
    Result add(const Item&, const QByteArray&, std::stop_token stop) override { return wait(stop); }
    Result remove(const Item&, std::stop_token stop) override { return wait(stop); }

    // Atomic because the calls block threads other than the test's, which reads the count while
    // they end.
    std::atomic<int> stopped{0};

private:
    // The predicate is never true and nobody notifies, so only a stop request ends the wait. Mutex
    // and condition can therefore be local to the call.
    Result wait(std::stop_token stop) {
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        woken.wait(lock, stop, [] { return false; });
        ++stopped;
        return Result::refused;
    }
};

TEST(CredentialStoreTest, UnansweredKeychainCountsAsRefusalAndNeverBlocksTheEventLoop) {
    auto keychain = std::make_shared<SilentKeychain>();
    CredentialStore store(keychain, service, 500ms);
    const EventLoopWatch watch;

    EXPECT_EQ(savedToken(store), std::nullopt);
    runTask(store.remember(QStringLiteral("kept")));

    // Two calls, the read and the write, each wait out the 500 ms limit: about 1000 ms, with some
    // slack below.
    EXPECT_GE(watch.elapsedMs(), 900);
    EXPECT_LT(watch.elapsedMs(), 5000);
    EXPECT_GE(watch.ticks, 20) << "the event loop kept turning while the keychain was silent";
    // Answered from memory without asking the keychain, so the count of stopped calls stays at
    // two.
    EXPECT_EQ(savedToken(store), QStringLiteral("kept"));
    QElapsedTimer settle;
    settle.start();
    // The abandoned calls end on their own threads some time after the stop request, so the count
    // is given up to two seconds to arrive.
    while (keychain->stopped < 2 && settle.elapsed() < 2000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_EQ(keychain->stopped, 2) << "abandoned calls were told to stop";
}

TEST(CredentialStoreTest, CancellingEndsAKeychainWaitAtOnce) {
    CredentialStore store(std::make_shared<SilentKeychain>(), service, 30s);
    platform::CancellationToken cancel;
    QTimer::singleShot(100ms, [&] { cancel.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    // Cancelling throws, whereas a refusal or a timeout gives nullopt. The limit of 30 s is far
    // beyond the bound below, so only the cancellation can end the wait in time.
    EXPECT_THROW(runTask(store.savedToken(cancel)), platform::CancellationError);
    EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST(CredentialStoreTest, WithoutASessionBusTheCredentialStaysInMemory) {
    // The test process has no session bus (DBUS_SESSION_BUS_ADDRESS is "disabled:").
    CredentialStore store(platform::Keychain::secretService(), service, 30s);
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_EQ(savedToken(store), std::nullopt);
    runTask(store.remember(QStringLiteral("kept")));
    EXPECT_EQ(savedToken(store), QStringLiteral("kept"));
    // Far below the 30 s limit: an unreachable keychain must fail promptly instead of using up the
    // wait.
    EXPECT_LT(elapsed.elapsed(), 5000);
}

TEST(SteadyClockTest, SleepLastsItsTimeUnlessCancelled) {
    const auto clock = Clock::steady();
    QElapsedTimer elapsed;
    elapsed.start();
    runTask(clock->sleep(150ms, {}));
    EXPECT_GE(elapsed.elapsed(), 150);

    platform::CancellationToken cancel;
    QTimer::singleShot(50ms, [&] { cancel.cancel(); });
    elapsed.restart();
    // A cancelled sleep returns early without throwing, unlike savedToken; an exception here would
    // fail the test.
    runTask(clock->sleep(10s, cancel));
    EXPECT_LT(elapsed.elapsed(), 2000);
}

} // namespace
