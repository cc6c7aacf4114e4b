/*
 * Runs the keychain, the credential store and a whole publication against a real keyring on a
 * session bus. The fixture points the process at that bus before the first test and removes the
 * one test item before each test, so the tests share a keyring but no contents. Items are counted
 * through libsecret directly, which shows duplicates and leftovers that a plain read would hide.
 * Both suite names are aliases of one fixture, so a test filter can pick the tests that suit an
 * unlocked or a locked keyring.
 */
#include "event_loop_watch.h"
#include "platform/keychain.h"
#include "publication/credential_store.h"
#include "publication/publisher.h"
#include "publication_service.h"
#include "run_task.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <libsecret/secret.h>

using namespace std::chrono_literals;

namespace {

const QString service = QStringLiteral("test.ombrix.publication");
const platform::Keychain::Item key{service, QStringLiteral("desktop")};

// The session bus that keyring_session.sh started (the test main turns the bus off for everything else).
class SecretServiceTest : public ::testing::Test {
protected:
    // Runs before any fixture object exists, so the address is in place when the `keychain` member
    // is built. A failed assertion returns here and leaves the address as it was.
    static void SetUpTestSuite() {
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("OMBRIX_TEST_BUS")) << "run this through keyring_session.sh";
        qputenv("DBUS_SESSION_BUS_ADDRESS", qgetenv("OMBRIX_TEST_BUS"));
    }

    // The result is ignored because the item is normally absent already.
    void SetUp() override { keychain->remove(key, {}); }

    // How many items the keyring holds under the credential's name, asked by attributes alone.
    static int itemsInKeyring() {
        // The table gets no destroy functions, as its keys and values are string literals that
        // must not be freed.
        GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
        g_hash_table_insert(attributes, gpointer("service"), gpointer("test.ombrix.publication"));
        g_hash_table_insert(attributes, gpointer("account"), gpointer("desktop"));
        GError* error = nullptr;
        // With no schema the search goes by the attributes alone. SECRET_SEARCH_ALL is needed to
        // see duplicates; without it at most one match comes back.
        GList* items = secret_password_searchv_sync(nullptr, attributes, SECRET_SEARCH_ALL, nullptr, &error);
        g_hash_table_unref(attributes);
        if (error) {
            ADD_FAILURE() << error->message;
            g_error_free(error);
            // No test expects -1, so a failed search can't pass for an empty keyring.
            return -1;
        }
        const int count = int(g_list_length(items));
        // The caller owns both the list and a reference to each item in it.
        g_list_free_full(items, g_object_unref);
        return count;
    }

    std::shared_ptr<platform::Keychain> keychain = platform::Keychain::secretService();
};

using UnlockedKeyring = SecretServiceTest;
using LockedKeyring = SecretServiceTest;

TEST_F(UnlockedKeyring, FourOperationsOnOneItem) {
    EXPECT_EQ(keychain->update(key, "x", {}), platform::Keychain::Result::itemNotFound);
    EXPECT_EQ(keychain->remove(key, {}), platform::Keychain::Result::itemNotFound);
    EXPECT_EQ(keychain->read(key, {}), std::nullopt);

    // The length is given because the data holds a zero byte, at which a plain C string would end.
    EXPECT_EQ(keychain->add(key, QByteArray("a\0b", 3), {}), platform::Keychain::Result::success);
    EXPECT_EQ(keychain->read(key, {}), QByteArray("a\0b", 3));
    EXPECT_EQ(keychain->update(key, "second", {}), platform::Keychain::Result::success);
    EXPECT_EQ(keychain->read(key, {}), QByteArray("second"));
    // One item after add and update: the update replaced the value and left no second copy.
    EXPECT_EQ(itemsInKeyring(), 1);
    EXPECT_EQ(keychain->read({service, QStringLiteral("another")}, {}), std::nullopt);

    EXPECT_EQ(keychain->remove(key, {}), platform::Keychain::Result::success);
    EXPECT_EQ(itemsInKeyring(), 0);
}

TEST_F(UnlockedKeyring, CredentialSurvivesTheStoreAndIsForgottenWithIt) {
    // Each store is a temporary, so the second one meets an item it did not write itself and has
    // to replace it.
    runTask(CredentialStore(keychain, service, 30s).remember(QStringLiteral("first")));
    runTask(CredentialStore(keychain, service, 30s).remember(QStringLiteral("second")));
    EXPECT_EQ(itemsInKeyring(), 1);

    // A new keychain and a new store, so the token can only come from the keyring.
    CredentialStore later(platform::Keychain::secretService(), service, 30s);
    EXPECT_EQ(runTask(later.savedToken({})), QStringLiteral("second"));
    runTask(later.forget({}));
    EXPECT_EQ(itemsInKeyring(), 0);
    EXPECT_EQ(runTask(later.savedToken({})), std::nullopt);

    // 0xC3 opens a two-byte UTF-8 sequence and 0x28 can't continue it, so the item exists but is
    // no text.
    keychain->add(key, QByteArray("\xc3\x28", 2), {});
    EXPECT_EQ(runTask(later.savedToken({})), std::nullopt) << "bytes that are not UTF-8";
}

TEST_F(UnlockedKeyring, PairingOnceServesTheNextPublisher) {
    TestAuthority authority;
    PublicationService publication(authority, "s.test.example");
    PublisherSettings settings;
    settings.serviceURL = publication.url();
    settings.shortLinkHost = QStringLiteral("s.test.example");
    settings.keychainService = service;
    settings.tls = authority.trustingOnlyThis();
    // Confirms from inside the callback, so the pairing is already confirmed when the first poll
    // is sent.
    settings.openBrowser = [&](const QUrl& page) {
        return publication.confirm(page.fragment().toStdString());
    };
    // The first poll comes after the real 3-second pause.
    const auto quiet = [](const QString&) {};

    runTask(Publisher(settings).share("png", quiet));
    const std::size_t requestsOfPairing = publication.requests().size();
    EXPECT_EQ(itemsInKeyring(), 1);

    // Returning false makes an unwanted second pairing fail at once instead of polling on.
    settings.openBrowser = [](const QUrl&) {
        ADD_FAILURE() << "paired again";
        return false;
    };
    const QString link = runTask(Publisher(settings).share("png", quiet));
    EXPECT_TRUE(link.startsWith(QStringLiteral("https://s.test.example/_")));
    const auto requests = publication.requests();
    // The second run adds just the check of the stored credential and the upload. If pairing took
    // n requests, these are at indexes n and n + 1.
    ASSERT_EQ(requests.size(), requestsOfPairing + 2);
    EXPECT_EQ(requests[requestsOfPairing].path, "/native/status");
    EXPECT_EQ(requests[requestsOfPairing + 1].path, "/native/shots");
}

TEST_F(LockedKeyring, WaitingForTheUnlockPromptKeepsTheEventLoopTurning) {
    CredentialStore store(keychain, service, 2s);
    const EventLoopWatch watch;

    runTask(store.remember(QStringLiteral("kept")));

    // The lower bound sits 100 ms below the 2 s given to the store, to allow for timer rounding.
    EXPECT_GE(watch.elapsedMs(), 1900) << "the keyring asked for no unlock: nothing was tested";
    EXPECT_LT(watch.elapsedMs(), 10000);
    EXPECT_GE(watch.ticks, 40) << "the event loop kept turning while the prompt waited";
    // The same store is asked, so this shows that the token stays usable after the wait, not that
    // the keyring holds it.
    EXPECT_EQ(runTask(store.savedToken({})), QStringLiteral("kept"));
}

} // namespace
