/*
 * Checks how values the user stores replace the server, the short-link host and the certificate
 * authorities a publication uses, and what becomes of values that cannot be used. The settings
 * cases write plain strings into a UserDefaults over an ini file in a temporary folder, take them
 * back through ServiceSettings::read, and compare the result or apply it to a PublisherSettings.
 * The other cases check that the preview's texts carry the host it is given, and that publishing
 * without its module ends in an error the user can read. No case sends anything to a server.
 */
#include "app/publication_module.h"
#include "app/service_settings.h"
#include "platform/errors.h"
#include "platform/user_defaults.h"
#include "preview/quick_preview.h"
#include "test_authority.h"

#include <QAction>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace {

TEST(ServiceSettings, TheUsersServerReplacesTheBuildsWhereItMakesSense) {
    const QUrl builtURL(QString::fromUtf8(buildconfig::serviceURL));
    const QString builtHost = QString::fromUtf8(buildconfig::shortLinkHost);
    struct Row {
        const char* name;
        QString url, host;
        QUrl expectedURL;
        QString expectedHost;
    };
    const Row rows[] = {
        {"nothing set", {}, {}, builtURL, builtHost},
        {"a server names its own short links",
         "https://shots.example.org:8443/",
         {},
         QUrl("https://shots.example.org:8443"),
         "shots.example.org:8443"},
        {"short links on another host", "https://shots.example.org", "s.example.org",
         QUrl("https://shots.example.org"), "s.example.org"},
        {"plain HTTP is not a service", "http://shots.example.org", {}, builtURL, builtHost},
        {"a URL with a password is not taken", "https://me:pw@shots.example.org", {}, builtURL, builtHost},
        {"garbage", "shots example", {}, builtURL, builtHost},
        {"a host with a path is not a host", {}, "s.example.org/x", builtURL, builtHost},
        {"a host with its port", {}, "s.example.org:8443", builtURL, "s.example.org:8443"},
        {"an address in brackets with its port", {}, "[::1]:8443", builtURL, "[::1]:8443"},
        {"a port of six digits is no port", {}, "s.example.org:844300", builtURL, builtHost},
        {"a colon without a port", {}, "s.example.org:", builtURL, builtHost},
        {"brackets around no address", {}, "[]", builtURL, builtHost},
        {"brackets around a name", {}, "[example]", builtURL, builtHost},
        {"a name that is not ASCII", {}, "снимки.рф", builtURL, builtHost},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder for each row, so that nothing stored by one row is read by the next.
        QTemporaryDir folder;
        platform::UserDefaults defaults(folder.path() + QStringLiteral("/settings.ini"));
        // An empty column leaves its key unset instead of storing an empty text.
        if (!row.url.isEmpty())
            defaults.setObject(row.url, ServiceSettings::serviceURLKey);
        if (!row.host.isEmpty())
            defaults.setObject(row.host, ServiceSettings::shortLinkHostKey);
        const ServiceSettings settings = ServiceSettings::read(defaults);
        EXPECT_EQ(settings.serviceURL, row.expectedURL);
        EXPECT_EQ(settings.shortLinkHost, row.expectedHost);
    }
}

// The authority is stored as the path of a PEM file, and applyTo adds its certificate to the
// publisher's TLS configuration.
TEST(ServiceSettings, AnExtraAuthorityIsTrustedBesidesTheSystemsOnes) {
    QTemporaryDir folder;
    TestAuthority authority;
    QFile pem(folder.path() + QStringLiteral("/ca.pem"));
    ASSERT_TRUE(pem.open(QIODevice::WriteOnly));
    pem.write(authority.pem());
    // Closed before the settings are applied, so that the buffered bytes are in the file when it
    // is read by its path.
    pem.close();
    platform::UserDefaults defaults(folder.path() + QStringLiteral("/settings.ini"));
    defaults.setObject(pem.fileName(), ServiceSettings::certificateAuthorityKey);

    PublisherSettings publisher;
    publisher.keychain = nullptr;
    // The number of system certificates differs between machines, so it is measured first: with
    // 140 of them, the list must hold 141 afterwards.
    const qsizetype system = publisher.tls.caCertificates().size();
    ServiceSettings::read(defaults).applyTo(publisher);
    const QList<QSslCertificate> trusted = publisher.tls.caCertificates();
    EXPECT_EQ(trusted.size(), system + 1);
    EXPECT_TRUE(trusted.contains(QSslCertificate(authority.pem())));

    // A path that leads to no file must neither throw nor change the list.
    defaults.setObject(folder.path() + QStringLiteral("/missing.pem"),
                       ServiceSettings::certificateAuthorityKey);
    // A second publisher, because the first already holds the extra authority.
    PublisherSettings unchanged;
    unchanged.keychain = nullptr;
    ServiceSettings::read(defaults).applyTo(unchanged);
    EXPECT_EQ(unchanged.tls.caCertificates().size(), system);
}

// Both texts are compared whole, so a change of their wording has to be made here as well.
TEST(ServiceSettings, ThePreviewNamesTheShortLinkHostItIsGiven) {
    QuickPreview panel;
    panel.setShortLinkHost(QStringLiteral("shots.example.org"));
    EXPECT_EQ(panel.linkItem->text(), QStringLiteral("Скопировать ссылку shots.example.org"));
    EXPECT_EQ(panel.linkButton->toolTip(),
              QStringLiteral("Опубликовать выбранный PNG на shots.example.org и скопировать ссылку"));
}

// Publishing is loaded from its module at the first publication (the end-to-end publication test goes
// through the real one); a module that is not there fails that publication with a message, and the next
// one tries again.
TEST(PublicationModule, AModuleThatCannotBeLoadedFailsEachPublicationWithAMessage) {
    const AppController::Publish publish = publicationOnFirstUse(QStringLiteral("no-such-module.so"),
                                                                 {QUrl("https://shots.example.org"), {}, {}});
    // The second round shows that a failed load is not remembered as a success: the same function
    // object must throw again.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            publish(QByteArray("png"), [](const QString&) {}, {});
            ADD_FAILURE() << "published without a module";
        } catch (const OmbrixError& error) {
            // The message has a fixed beginning and names the module's file, so the user can tell
            // what could not be loaded.
            EXPECT_TRUE(error.localizedDescription().startsWith(QStringLiteral("Публикация недоступна:")));
            EXPECT_TRUE(error.localizedDescription().contains(QStringLiteral("no-such-module.so")));
        }
    }
}

} // namespace
