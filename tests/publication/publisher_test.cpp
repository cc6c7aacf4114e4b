/*
 * Drives whole shares against a local TLS service and checks what the user is told, what the
 * service received and what the keychain holds afterwards. The fixture gives Publisher a fake
 * clock, an in-memory keychain and a browser callback that only records the address. While a share
 * runs, the tests act from hooks: each sleep between polls calls `onSleep`, where a test confirms
 * the pairing or cancels. The service stamps requests with the same fake clock, so poll times
 * compare exactly. Canned replies and recorded requests live in the service, so each table row
 * starts a new one; the keychain and the clock carry over.
 */
#include "fake_clock.h"
#include "memory_keychain.h"
#include "publication/publisher.h"
#include "publication_service.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTimer>
#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using Canned = PublicationService::Canned;

namespace {

const char* const host = "s.test.example";
const QString publishing = QStringLiteral("Публикуем выбранный снимок…");
// The fixture sets the publisher's keychain service from this key, so a test that puts or reads an
// item here works on the publisher's own item.
const platform::Keychain::Item key{QStringLiteral("test.ombrix.publication"), QStringLiteral("desktop")};

class PublisherTest : public ::testing::Test {
protected:
    PublisherTest() {
        settings.shortLinkHost = QString::fromLatin1(host);
        settings.keychainService = key.service;
        settings.tls = authority.trustingOnlyThis();
        settings.keychain = keychain;
        settings.clock = clock;
        // Reads `browserWorks` at the time of the call, so a test can change it after the settings
        // are built.
        settings.openBrowser = [this](const QUrl& url) {
            opened.push_back(url);
            // Poll times are measured from this stamp.
            openedAt = clock->stamp();
            return browserWorks;
        };
        // Also fills in `settings.serviceURL`, so it has to run before the first share.
        restartService();
    }

    // A service that remembers nothing of earlier requests, for the next row of a table.
    PublicationService& restartService() {
        // Destroys the old service before the new one is built; assigning alone would have both
        // alive for a moment.
        service.reset();
        service = std::make_unique<PublicationService>(authority, host, [this] { return clock->stamp(); });
        // Taken again for each service, because a new one may listen on another port.
        settings.serviceURL = service->url();
        // Only the records of the last run are cleared. A row that changes `browserWorks` or the
        // keychain has to put them back itself.
        opened.clear();
        statuses.clear();
        return *service;
    }

    // A share made by a program that starts afresh, with only the keychain left of earlier runs.
    QString share(QByteArray png = QByteArray("png"), const platform::CancellationToken& cancel = {}) {
        // The publisher lives for this one share, so nothing it keeps in memory reaches the next.
        Publisher publisher(settings);
        return share(publisher, std::move(png), cancel);
    }

    // Takes the caller's publisher, for tests where several shares belong to one run of the
    // program. Status texts are added to `statuses` in the order they are shown.
    QString share(Publisher& publisher, QByteArray png = QByteArray("png"),
                  const platform::CancellationToken& cancel = {}) {
        return runTask(publisher.share(
            std::move(png), [this](const QString& text) { statuses.push_back(text); }, cancel));
    }

    // What the user does on the confirmation page in the browser.
    void confirmInBrowser() {
        // A fatal assertion leaves only this function. The share whose sleep called it goes on
        // polling, so the test may report a second failure after this one.
        ASSERT_FALSE(opened.empty());
        httplib::SSLClient browser("127.0.0.1", service->url().port());
        // The certificate comes from the test's own authority, which this client does not know.
        // Trust is checked through the publisher's TLS settings instead.
        browser.enable_server_certificate_verification(false);
        const auto page = browser.Get("/desktop/connect/");
        ASSERT_TRUE(page && page->status == 200);
        // A URL fragment is not sent with a page request, so the code has to be posted separately.
        const auto confirmed = browser.Post(
            "/desktop/connect/confirm", httplib::Params{{"code", opened.back().fragment().toStdString()}});
        ASSERT_TRUE(confirmed && confirmed->status == 200);
    }

    // Returns the digest sent when the pairing was registered. Unless there was exactly one
    // registration it returns a text that can't equal a digest, so the caller's comparison fails
    // and shows why.
    std::string registeredChallenge() const {
        const auto registrations = service->requests("POST", "/native/pair");
        if (registrations.size() != 1)
            return "(not registered once)";
        return QJsonDocument::fromJson(QByteArray::fromStdString(registrations[0].body))
            .object()
            .value(u"challenge")
            .toString()
            .toStdString();
    }

    // The pairing was withdrawn once, with the verifier whose digest was registered.
    void expectWithdrawn() const {
        // The fatal check guards the access to the first element below.
        const auto withdrawals = service->requests("DELETE", "/native/pair");
        ASSERT_EQ(withdrawals.size(), 1u);
        // "Bearer " is seven characters long; what follows is the verifier itself, and its SHA-256
        // must be the registered challenge.
        EXPECT_EQ(PublicationService::sha256Hex(withdrawals[0].authorization.substr(7)),
                  registeredChallenge());
    }

    TestAuthority authority;
    // Declared before `service`, whose time callback reads it: members are destroyed in reverse
    // order, so the service goes first.
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::unique_ptr<PublicationService> service;
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    PublisherSettings settings;
    std::vector<QUrl> opened;
    std::chrono::nanoseconds openedAt{};
    // What the browser callback returns; false stands for a browser that could not be opened.
    bool browserWorks = true;
    std::vector<QString> statuses;
};

// A keychain whose writes take `delay` and, like the Secret Service, stop unwritten when told to. `onWrite`
// runs on the keychain's thread as a write begins.
class SlowWritingKeychain final : public platform::Keychain {
public:
    SlowWritingKeychain(std::shared_ptr<MemoryKeychain> store, std::chrono::milliseconds delay)
        : store(std::move(store)), delay(delay) {}

    std::optional<QByteArray> read(const Item& item, std::stop_token stop) override {
        return store->read(item, std::move(stop));
    }
    // An interrupted write reports `refused` and never reaches the store, so the old value stays.
    Result update(const Item& item, const QByteArray& data, std::stop_token stop) override {
        return slowly(stop) ? store->update(item, data, stop) : Result::refused;
    }
    Result add(const Item& item, const QByteArray& data, std::stop_token stop) override {
        return slowly(stop) ? store->add(item, data, stop) : Result::refused;
    }
    Result remove(const Item& item, std::stop_token stop) override {
        return store->remove(item, std::move(stop));
    }

    // Called on the thread that writes, so a hook must hand work for the main thread over to its
    // event loop.
    std::function<void()> onWrite;

private:
    // Sleeps in real time until `delay` has passed or a stop is requested, and returns whether the
    // write may go on. With a delay of 600 ms and a stop after 100 ms it returns false after about
    // 100 ms.
    bool slowly(std::stop_token stop) {
        if (onWrite)
            onWrite();
        std::mutex mutex;
        std::condition_variable_any woken;
        std::unique_lock lock(mutex);
        // Nobody notifies `woken` and the predicate is never true, so only the delay or the stop
        // token ends the wait.
        woken.wait_for(lock, stop, delay, [] { return false; });
        return !stop.stop_requested();
    }

    // Shared with the test, which looks into the same store after the run.
    const std::shared_ptr<MemoryKeychain> store;
    const std::chrono::milliseconds delay;
};

// How a run ended, as the user would read it; platform errors and cancellation by their kind.
QString outcome(const std::function<void()>& run) {
    // An exception of any other type passes through and fails the test.
    try {
        run();
    } catch (const OmbrixError& error) {
        return error.localizedDescription();
    } catch (const platform::CancellationError&) {
        return QStringLiteral("(cancelled)");
    } catch (const platform::PlatformError&) {
        return QStringLiteral("(platform error)");
    }
    return QStringLiteral("(succeeded)");
}

// A new publisher asks the service about a stored token before it uploads. No pairing takes place,
// so the only status shown is the one for publishing.
TEST_F(PublisherTest, AcceptedStoredCredentialIsCheckedOnceThenUsed) {
    keychain->put(key, "stored");
    service->accept("stored");

    const QString link = share();

    EXPECT_TRUE(QRegularExpression(QStringLiteral("^https://s\\.test\\.example/_[A-Za-z0-9_-]{16}$"))
                    .match(link)
                    .hasMatch())
        << link.toStdString();
    const auto requests = service->requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].path, "/native/status");
    EXPECT_EQ(requests[0].authorization, "Bearer stored");
    EXPECT_EQ(requests[1].path, "/native/shots");
    EXPECT_EQ(requests[1].authorization, "Bearer stored");
    EXPECT_THAT(statuses, ElementsAre(publishing));
}

TEST_F(PublisherTest, RejectedStoredCredentialIsForgottenAndPairingFollows) {
    keychain->put(key, "stale");
    // Starts with a text that is neither a token nor empty, so the check below also fails if the
    // browser was never opened.
    std::optional<QByteArray> storedWhilePairing = "not asked";
    settings.openBrowser = [&](const QUrl& url) {
        // This callback replaces the fixture's, so it has to record the address itself:
        // `confirmInBrowser` takes the code from there.
        opened.push_back(url);
        storedWhilePairing = keychain->stored(key);
        return true;
    };
    // The publisher sleeps before its first poll, so that poll already finds the pairing
    // confirmed.
    clock->onSleep = [&](int) { confirmInBrowser(); };

    share();

    EXPECT_EQ(storedWhilePairing, std::nullopt) << "the rejected item was deleted before pairing";
    EXPECT_EQ(service->requests("POST", "/native/pair").size(), 1u);
    const std::optional<QByteArray> stored = keychain->stored(key);
    ASSERT_TRUE(stored) << "the new credential is stored";
    // The stored credential is the verifier of this pairing, so its digest equals the registered
    // challenge.
    EXPECT_EQ(PublicationService::sha256Hex(stored->toStdString()), registeredChallenge());
    EXPECT_EQ(service->requests("POST", "/native/shots").at(0).authorization,
              "Bearer " + stored->toStdString());
}

TEST_F(PublisherTest, OnePairingServesEveryShareOfTheRun) {
    // `sleeps` counts up over the clock's whole life, so only the first pairing gets confirmed. A
    // second one would run into its deadline and show up in the outcome below.
    clock->onSleep = [&](int sleep) {
        if (sleep == 1)
            confirmInBrowser();
    };
    // One publisher for all five shares, unlike the `share` overload that builds its own.
    Publisher publisher(settings);

    for (int i = 0; i < 5; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(outcome([&] { share(publisher); }), QStringLiteral("(succeeded)"));
    }

    EXPECT_EQ(service->requests("POST", "/native/pair").size(), 1u);
    const std::optional<QByteArray> stored = keychain->stored(key);
    ASSERT_TRUE(stored);
    const auto uploads = service->requests("POST", "/native/shots");
    ASSERT_EQ(uploads.size(), 5u);
    for (const auto& upload : uploads)
        EXPECT_EQ(upload.authorization, "Bearer " + stored->toStdString());
}

TEST_F(PublisherTest, CancellingWhileTheCredentialIsWrittenStillStoresIt) {
    // These 600 ms are real time, not the fake clock's, and leave room for the cancellation to
    // arrive in the middle of the write.
    auto slow = std::make_shared<SlowWritingKeychain>(keychain, 600ms);
    settings.keychain = slow;
    platform::CancellationToken cancel;
    // The user cancels once the service has confirmed, while the keychain is still writing.
    slow->onWrite = [&] {
        // The hook runs on the keychain's thread. Queuing the call makes the token be cancelled on
        // the main thread, from its event loop, once the write has begun.
        QMetaObject::invokeMethod(
            qApp, [&] { cancel.cancel(); }, Qt::QueuedConnection);
    };
    clock->onSleep = [&](int sleep) {
        if (sleep == 1)
            confirmInBrowser();
    };

    EXPECT_EQ(outcome([&] { share("png", cancel); }), QStringLiteral("(cancelled)"));
    EXPECT_TRUE(cancel.isCancelled());
    // The cancellation stops the upload but neither the write nor the pairing: the service has
    // already confirmed the credential, and dropping it would force the user to pair again.
    EXPECT_TRUE(service->requests("POST", "/native/shots").empty());
    EXPECT_TRUE(service->requests("DELETE", "/native/pair").empty()) << "a confirmed pairing is kept";
    const std::optional<QByteArray> stored = keychain->stored(key);
    ASSERT_TRUE(stored);
    EXPECT_EQ(PublicationService::sha256Hex(stored->toStdString()), registeredChallenge());

    // The next start publishes with it, without pairing again.
    settings.keychain = keychain;
    // The service was not restarted and still knows the credential. A new pairing would not be
    // confirmed here, as the sleep count is past 1.
    EXPECT_EQ(outcome([&] { share(); }), QStringLiteral("(succeeded)"));
    EXPECT_EQ(service->requests("POST", "/native/pair").size(), 1u);
}

TEST_F(PublisherTest, StoredCredentialCheckFailureKeepsTheItem) {
    keychain->put(key, "stored");
    // A 500 says nothing about the credential itself, so the item must stay and no pairing may
    // start.
    service->can("GET", "/native/status", {500, R"({"error":"Сервис недоступен."})"});

    EXPECT_EQ(outcome([&] { share(); }), QStringLiteral("Сервис недоступен."));
    EXPECT_EQ(keychain->stored(key), QByteArray("stored"));
    EXPECT_TRUE(service->requests("POST", "/native/pair").empty());
    EXPECT_TRUE(statuses.empty());
}

TEST_F(PublisherTest, PairingShowsTheCodeOpensThePageAndStoresTheVerifier) {
    // Confirming in the third sleep leaves two polls that find the pairing still open and a third
    // that finds it confirmed.
    clock->onSleep = [&](int sleep) {
        if (sleep == 3)
            confirmInBrowser();
    };

    const QString link = share();

    ASSERT_EQ(opened.size(), 1u);
    const QString code = opened[0].fragment();
    EXPECT_EQ(opened[0].toString(), service->url().toString() + "/desktop/connect/#" + code);
    ASSERT_TRUE(QRegularExpression(QStringLiteral("^[0-9A-F]{12}$")).match(code).hasMatch());
    // The code is shown in groups of four, so ABCDEF012345 reads ABCD–EF01–2345. The publishing
    // status comes only after the pairing is done.
    EXPECT_THAT(statuses, ElementsAre(QStringLiteral("Код ") + code.mid(0, 4) + u'–' + code.mid(4, 4) + u'–' +
                                          code.mid(8) +
                                          QStringLiteral(" · Сверьте его и подтвердите passkey в браузере."),
                                      publishing));

    const auto registration = service->requests("POST", "/native/pair");
    ASSERT_EQ(registration.size(), 1u);
    EXPECT_EQ(registration[0].contentType, "application/json");
    // Registration goes out without a credential; its body carries only the digest as the
    // challenge, not the verifier.
    EXPECT_EQ(registration[0].authorization, "");
    const QJsonObject sent =
        QJsonDocument::fromJson(QByteArray::fromStdString(registration[0].body)).object();
    EXPECT_EQ(sent.value(u"platform").toString(), QStringLiteral("macOS"));

    // Polls every 3 seconds from the moment the browser opened, until the user confirmed.
    const auto polls = service->requests("GET", "/native/status");
    // The fake time moves only by sleeps, so the polls fall at exactly 3, 6 and 9 seconds after
    // the browser opened.
    ASSERT_EQ(polls.size(), 3u);
    for (std::size_t i = 0; i < polls.size(); ++i)
        EXPECT_EQ(polls[i].time - openedAt, 3s * int(i + 1));

    const std::optional<QByteArray> stored = keychain->stored(key);
    ASSERT_TRUE(stored);
    // The verifier is 64 lower-case hexadecimal digits, enough for 32 bytes.
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^[0-9a-f]{64}$")).match(QString::fromLatin1(*stored)).hasMatch());
    // The polls already carry the verifier that is stored after confirmation, so the credential
    // does not change during pairing.
    for (const auto& poll : polls)
        EXPECT_EQ(poll.authorization, "Bearer " + stored->toStdString());
    EXPECT_EQ(PublicationService::sha256Hex(stored->toStdString()), registeredChallenge());
    EXPECT_EQ(service->requests("POST", "/native/shots")[0].authorization, "Bearer " + stored->toStdString());
    EXPECT_TRUE(service->requests("DELETE", "/native/pair").empty());
    EXPECT_FALSE(link.isEmpty());
}

TEST_F(PublisherTest, InvalidPairingCodesAreRefusedAndWithdrawn) {
    const struct {
        const char* name;
        PublicationService::Canned reply;
        QString message;
    } cases[] = {
        {"lower case", {201, R"({"code":"abcdef012345"})"}, "Сервер вернул код 201. Попробуйте ещё раз."},
        {"11 characters", {201, R"({"code":"ABCDEF01234"})"}, "Сервер вернул код 201. Попробуйте ещё раз."},
        {"13 characters", {201, R"({"code":"ABCDEF0123456"})"}, "Сервер вернул код 201. Попробуйте ещё раз."},
        {"line break after",
         {201, R"({"code":"ABCDEF012345\n"})"},
         "Сервер вернул код 201. Попробуйте ещё раз."},
        {"not text", {201, R"({"code":123456789012})"}, "Сервер вернул код 201. Попробуйте ещё раз."},
        {"error text wins",
         {201, R"({"code":"abc","error":"Слишком много попыток."})"},
         "Слишком много попыток."},
        {"valid code, wrong status",
         {200, R"({"code":"ABCDEF012345"})"},
         "Сервер вернул код 200. Попробуйте ещё раз."},
    };
    // The code 123456789012 would fit as text, so its row tests the JSON type, and the last row
    // fails by its status alone. The line break has a row because `$` in a regular expression also
    // matches before a final line break.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartService().can("POST", "/native/pair", c.reply);

        EXPECT_EQ(outcome([&] { share(); }), c.message);

        // An unusable code must reach neither the browser nor the user. The service may still have
        // registered the challenge, so the pairing is withdrawn all the same.
        EXPECT_TRUE(opened.empty());
        EXPECT_TRUE(statuses.empty());
        expectWithdrawn();
    }
}

// Nobody confirms, so the polls go on to the end: 100 of them, 3 seconds apart, make 300 seconds
// of fake time that pass without waiting.
TEST_F(PublisherTest, PairingEndsAtTheDeadline) {
    EXPECT_EQ(outcome([&] { share(); }),
              QStringLiteral("Время подключения истекло. Нажмите «Поделиться ссылкой» ещё раз."));

    const auto polls = service->requests("GET", "/native/status");
    ASSERT_EQ(polls.size(), 100u);
    // The poll that falls on the deadline itself is still sent.
    EXPECT_EQ(polls.back().time - openedAt, 300s);
    expectWithdrawn();
    EXPECT_EQ(keychain->stored(key), std::nullopt);
}

// Each row breaks pairing at another step and names the number of polls sent by then. A dropped
// registration is withdrawn too, as the client can't tell whether the service took it.
TEST_F(PublisherTest, FailedPairingStepsWithdrawBeforeReporting) {
    const struct {
        const char* name;
        std::function<void(PublicationService&)> arrange;
        QString outcome;
        std::size_t polls;
    } cases[] = {
        {"browser cannot be opened", [&](PublicationService&) { browserWorks = false; },
         "Не удалось открыть браузер для подтверждения.", 0},
        {"poll answered with an error",
         [](PublicationService& s) {
             s.can("GET", "/native/status", {403, R"({"error":"Подключение отклонено."})"});
         },
         "Подключение отклонено.", 1},
        {"poll answered 401 without text",
         [](PublicationService& s) {
             // During pairing a 401 ends the wait; it does not count as "not confirmed yet".
             s.can("GET", "/native/status", {401, ""});
         },
         "Сервер вернул код 401. Попробуйте ещё раз.", 1},
        {"poll connection dropped",
         [](PublicationService& s) { s.can("GET", "/native/status", Canned(200).dropped()); },
         "(platform error)", 1},
        {"registration connection dropped",
         [](PublicationService& s) { s.can("POST", "/native/pair", Canned(201).dropped()); },
         "(platform error)", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first row sets this to false and restarting the service does not restore it. It has
        // to come before `arrange`, which may change it again.
        browserWorks = true;
        c.arrange(restartService());

        EXPECT_EQ(outcome([&] { share(); }), c.outcome);

        EXPECT_EQ(service->requests("GET", "/native/status").size(), c.polls);
        expectWithdrawn();
        EXPECT_EQ(keychain->stored(key), std::nullopt);
    }
}

TEST_F(PublisherTest, CancellingDuringTheSleepWithdrawsThenReportsCancellation) {
    platform::CancellationToken cancel;
    // The first poll follows the first sleep. Cancelling in the second sleep stops the next poll,
    // which leaves exactly one.
    clock->onSleep = [&](int sleep) {
        if (sleep == 2)
            cancel.cancel();
    };

    EXPECT_EQ(outcome([&] { share("png", cancel); }), QStringLiteral("(cancelled)"));

    EXPECT_EQ(service->requests("GET", "/native/status").size(), 1u);
    // The withdrawal goes out although the caller's token is already cancelled.
    expectWithdrawn();
}

TEST_F(PublisherTest, CancellingDuringAPollAbortsItAtOnce) {
    // This delay is real time, unlike the publisher's sleeps, so the poll is still waiting for its
    // answer when the timer below fires.
    service->can("GET", "/native/status", Canned(202, "{}").delayed(20s));
    platform::CancellationToken cancel;
    QTimer::singleShot(200ms, [&] { cancel.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();

    EXPECT_EQ(outcome([&] { share("png", cancel); }), QStringLiteral("(cancelled)"));

    // Far below the 20 s delay, so it holds only if the poll was cut short. The time includes the
    // withdrawal.
    EXPECT_LT(elapsed.elapsed(), 3000);
    expectWithdrawn();
}

TEST_F(PublisherTest, UnansweredWithdrawalIsGivenUpAndTheCauseReported) {
    // The poll fails first and starts the withdrawal, which then gets no answer in time. The user
    // must read the poll's error, not the one from the withdrawal.
    service->can("GET", "/native/status", {500, R"({"error":"Ошибка сервиса."})"});
    service->can("DELETE", "/native/pair", Canned(200, "{}").delayed(20s));
    QElapsedTimer elapsed;
    elapsed.start();

    EXPECT_EQ(outcome([&] { share(); }), QStringLiteral("Ошибка сервиса."));

    // The lower bound shows that the withdrawal was given time to finish, the upper one that it
    // was dropped long before its answer at 20 s.
    EXPECT_GE(elapsed.elapsed(), 2500);
    EXPECT_LT(elapsed.elapsed(), 10000);
}

TEST_F(PublisherTest, SizeLimitIsTwelveMebibytes) {
    keychain->put(key, "stored");
    service->accept("stored");

    // 12 × 1024 × 1024 is 12,582,912, so this picture is one byte over the limit.
    EXPECT_EQ(outcome([&] { share(QByteArray(12'582'913, 'x')); }),
              QStringLiteral("Для публикации нужен PNG размером до 12 МиБ."));
    // The size is checked before anything else, even before the stored credential is.
    EXPECT_TRUE(service->requests().empty());
    EXPECT_TRUE(statuses.empty());

    EXPECT_EQ(outcome([&] { share(QByteArray(12'582'912, 'x')); }), QStringLiteral("(succeeded)"));
    // There is no lower limit: an empty picture is uploaded as an empty body.
    EXPECT_EQ(outcome([&] { share(QByteArray()); }), QStringLiteral("(succeeded)"));
    const auto uploads = service->requests("POST", "/native/shots");
    // The refused share sent nothing, so index 0 is the largest allowed picture and index 1 the
    // empty one.
    ASSERT_EQ(uploads.size(), 2u);
    EXPECT_EQ(uploads[0].body.size(), 12'582'912u);
    EXPECT_EQ(uploads[0].contentType, "image/png");
    EXPECT_EQ(uploads[1].body.size(), 0u);
}

TEST_F(PublisherTest, OnlyShortLinksOnTheServiceHostAreAccepted) {
    const QString generic = QStringLiteral("Сервер вернул код 201. Попробуйте ещё раз.");
    const struct {
        const char* name;
        std::string body;
        QString outcome;
    } cases[] = {
        {"accepted", R"({"url":"https://s.test.example/_abcdefghABCDEF_-"})",
         "https://s.test.example/_abcdefghABCDEF_-"},
        {"plain http", R"({"url":"http://s.test.example/_abcdefghABCDEF_-"})", generic},
        {"another host", R"({"url":"https://stest.example/_abcdefghABCDEF_-"})", generic},
        {"host as a prefix", R"({"url":"https://s.test.example.evil/_abcdefghABCDEF_-"})", generic},
        {"15 characters", R"({"url":"https://s.test.example/_abcdefghABCDEF_"})", generic},
        {"17 characters", R"({"url":"https://s.test.example/_abcdefghABCDEF_-9"})", generic},
        {"character outside the set", R"({"url":"https://s.test.example/_abcdefghABCDEF.-"})", generic},
        {"line break after", R"({"url":"https://s.test.example/_abcdefghABCDEF_-\n"})", generic},
        {"no url", R"({"link":"https://s.test.example/_abcdefghABCDEF_-"})", generic},
        {"error text wins", R"({"url":"http://x","error":"Снимок отклонён."})", "Снимок отклонён."},
    };
    // A valid path is an underscore and 16 characters from the set, as in `_abcdefghABCDEF_-`. The
    // rejected links stay close to it, so each shows one part of the check.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new service knows no credentials, so the stored one has to be accepted again;
        // otherwise the row would not get straight to the upload.
        restartService().accept("stored");
        keychain->put(key, "stored");
        service->can("POST", "/native/shots", {201, c.body});

        QString link;
        const QString result = outcome([&] { link = share(); });
        // `link` stays empty when the share throws, so one column can hold either the link or the
        // message. A share that returned an empty link would give "(succeeded)" and fail the row.
        EXPECT_EQ(link.isEmpty() ? result : link, c.outcome);
    }
}

// After a dropped connection the client can't know whether the service took the picture, and
// sending it again could publish it twice.
TEST_F(PublisherTest, UploadIsSentOnceWhenTheConnectionDrops) {
    const struct {
        const char* name;
        Canned reply;
    } cases[] = {
        {"closed before the answer", Canned(201).hungUp()},
        {"closed after the headers", Canned(201).dropped()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restartService().accept("stored");
        keychain->put(key, "stored");
        service->can("POST", "/native/shots", c.reply);

        // The user reads why, in Qt's words for a closed line (untranslated in tests).
        try {
            share();
            // Records a failure without throwing, so the handler below does not see it and the
            // request count is still checked.
            ADD_FAILURE() << "the share succeeded";
        } catch (const platform::PlatformError& error) {
            EXPECT_EQ(error.localizedDescription(), QStringLiteral("Connection closed"));
        }
        EXPECT_EQ(service->requests("POST", "/native/shots").size(), 1u);
    }
}

TEST_F(PublisherTest, RejectedUploadIsNotRetried) {
    keychain->put(key, "stored");
    service->accept("stored");
    // The check of the credential succeeds and only the upload gets the 401, so this is not the
    // case of a stale stored token.
    service->can("POST", "/native/shots", {401, ""});

    EXPECT_EQ(outcome([&] { share(); }), QStringLiteral("Сервер вернул код 401. Попробуйте ещё раз."));
    EXPECT_EQ(service->requests("POST", "/native/shots").size(), 1u);
    // A 401 to the upload leaves the item in place, while one turned down by the check is deleted.
    EXPECT_EQ(keychain->stored(key), QByteArray("stored"));
}

} // namespace
