// The owner's pages in a real browser: headless Chromium, driven by Selenium, confirms the program's
// pairing on the confirmation page, then works the account page.
#include "fake_clock.h"
#include "memory_keychain.h"
#include "ombrix_server.h"
#include "publication/publisher.h"
#include "run_task.h"
#include "server_fixture.h"
#include "support/png_bytes.h"
#include "web_client.h"

#include <QBuffer>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

using ::testing::ElementsAre;

namespace {

// Runs one step of the browser script; what the page showed.
QJsonObject browse(const QStringList& arguments) {
    // Standard output must hold nothing but the JSON answer, so the script's error stream goes
    // straight to the test's own output, where a Python traceback stays readable.
    QProcess script;
    script.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    script.start(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral(BROWSER_SCRIPT)} + arguments);
    // A false result covers a script that could not start as well as one still busy after three
    // minutes. The second wait lets the killed process end before QProcess is destroyed, and the
    // empty object then makes the caller's expectations fail on missing values.
    if (!script.waitForFinished(180000)) {
        script.kill();
        script.waitForFinished();
        return {};
    }
    return QJsonDocument::fromJson(script.readAllStandardOutput()).object();
}

TEST(OwnerInBrowser, ConfirmsThePairingThenDeletesAShotAndDisconnectsTheComputer) {
    QTemporaryDir folder;
    TestAuthority authority;
    const QString database = folder.path() + QStringLiteral("/ombrix.sqlite");
    // The owner is written to the SQLite file before the server opens it, so the sign-in on the
    // confirmation page finds an account.
    ASSERT_TRUE(OmbrixServer::addUser(database, QString::fromStdString(ownerName),
                                      QString::fromStdString(ownerPassword)));
    OmbrixServer server(authority, {database, folder.path()});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();
    // Pages are looked at by people too: the test leaves what the browser showed beside the build.
    const QString shots = QStringLiteral(SCREENSHOT_DIR);

    auto clock = std::make_shared<FakeClock>();
    QUrl opened;
    // The callback just notes the address and reports success. The page itself is worked later,
    // from the clock's sleep hook.
    const PublisherSettings settings = publisherFor(server, authority, clock, [&](const QUrl& url) {
        opened = url;
        return true;
    });
    QJsonObject confirmation;
    // The browser runs inside the publisher's first sleep and blocks it, so the owner's decision
    // is already stored when the publisher goes on to ask for it. The hook holds references to
    // locals, which therefore have to outlive the publisher.
    clock->onSleep = [&](int sleep) {
        if (sleep == 1)
            confirmation =
                browse({QStringLiteral("confirm"), opened.toString(), QString::fromStdString(ownerName),
                        QString::fromStdString(ownerPassword), shots + QStringLiteral("/connect.png")});
    };
    Publisher publisher(settings);
    const auto share = [&](const QByteArray& png) {
        return runTask(publisher.share(png, [](const QString&) {}));
    };

    // This call pairs first, so `confirmation` is filled by the time it returns.
    const QString first = share(pngOf(640, 360, Qt::darkBlue));
    EXPECT_EQ(confirmation.value(u"signInTitle").toString(), QStringLiteral("Вход — Ombrix"));
    EXPECT_EQ(confirmation.value(u"code").toString(), opened.fragment())
        << "the page shows the program's code";
    EXPECT_EQ(confirmation.value(u"title").toString(), QStringLiteral("Компьютер подключён — Ombrix"));
    const QString second = share(pngOf(200, 400, Qt::darkGreen));

    // The path is "/_" followed by the id, so mid(2) turns "/_abc" into "abc".
    const QString firstId = QUrl(first).path().mid(2);
    const QString secondId = QUrl(second).path().mid(2);
    // One run of the script gives the lists as first shown, the shots left after deleting
    // `firstId`, and the list after the computer is disconnected.
    const QJsonObject account =
        browse({QStringLiteral("cabinet"), server.url().toString(), QString::fromStdString(ownerName),
                QString::fromStdString(ownerPassword), firstId, shots + QStringLiteral("/cabinet.png")});
    EXPECT_EQ(account.value(u"title").toString(), QStringLiteral("Личный кабинет — Ombrix"));
    const QJsonArray listed = account.value(u"shots").toArray();
    // Asserted, since the next lines index both entries.
    ASSERT_EQ(listed.size(), 2);
    EXPECT_EQ(listed[0].toObject().value(u"id").toString(), secondId) << "newest first";
    EXPECT_EQ(listed[1].toObject().value(u"id").toString(), firstId);
    // toInt() gives 0 for a missing or non-numeric value, so a shot without a thumbnail figure
    // fails here too.
    for (const QJsonValue& shot : listed)
        EXPECT_GT(shot.toObject().value(u"thumbnail").toInt(), 0) << "its thumbnail shows";
    EXPECT_EQ(account.value(u"devices").toArray().size(), 1);
    EXPECT_EQ(account.value(u"afterDelete").toArray(), QJsonArray{secondId});
    EXPECT_EQ(account.value(u"afterRevoke").toArray(), QJsonArray{});

    // The disconnected computer is refused, and the deleted shot is gone.
    ServiceClient client(server.url(), authority.trustingOnlyThis());
    // The publisher stored its credential in this same keychain object, so the test can present it
    // exactly as the program would.
    const std::optional<QByteArray> credential =
        settings.keychain->read({settings.keychainService, QStringLiteral("desktop")}, {});
    ASSERT_TRUE(credential);
    EXPECT_EQ(
        runTask(client.call(QStringLiteral("native/status"), QString::fromLatin1(*credential), {}, {}, {}))
            .status,
        401);
    // Short links are asked for without a credential. The second shot still opens, so
    // disconnecting a computer does not take its shots away.
    EXPECT_EQ(runTask(client.call(QStringLiteral("_") + firstId, {}, {}, {}, {})).status, 404);
    EXPECT_EQ(runTask(client.call(QStringLiteral("_") + secondId, {}, {}, {}, {})).status, 200);
}

} // namespace
