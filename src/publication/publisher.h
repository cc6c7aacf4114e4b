#pragma once

#include "build_config.h"
#include "clock.h"
#include "credential_store.h"
#include "platform/cancellation.h"
#include "platform/keychain.h"
#include "service_client.h"

#include <QByteArray>
#include <QCoroTask>
#include <QDesktopServices>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>

// Everything a Publisher talks to. The defaults are the program's own: the build's service, the user's
// keychain, the default browser and the real clock; tests put their own in.
struct PublisherSettings {
    QUrl serviceURL{QString::fromUtf8(buildconfig::serviceURL)};
    QString shortLinkHost = QString::fromUtf8(buildconfig::shortLinkHost);
    // The keychain item's service name.
    QString keychainService =
        QString::fromUtf8(buildconfig::bundleIdentifier) + QStringLiteral(".publication");
    std::chrono::milliseconds keychainLimit{30'000};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    std::shared_ptr<platform::Keychain> keychain = platform::Keychain::secretService();
    std::function<bool(const QUrl&)> openBrowser = [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    };
    std::shared_ptr<Clock> clock = Clock::steady();
};

// Publishes screenshots to the service, pairing this computer with the user's account first when it holds
// no accepted credential. All of it runs on the main thread; every wait gives the thread back and ends at
// once when the task's token is cancelled.
class Publisher {
public:
    using StatusCallback = std::function<void(const QString&)>;

    explicit Publisher(PublisherSettings settings = {});

    // Uploads the PNG bytes and returns the short link the service made for them.
    QCoro::Task<QString> share(QByteArray png, StatusCallback status,
                               platform::CancellationToken cancel = {});

private:
    // A credential the service accepts: the stored one, or a new one from pairing.
    QCoro::Task<QString> access(StatusCallback status, platform::CancellationToken cancel);
    // Registers the verifier, shows the code, opens the browser and waits for the user's confirmation.
    QCoro::Task<QString> pair(QString verifier, StatusCallback status, platform::CancellationToken cancel);
    // Withdraws a pending pairing; runs whatever became of the caller's task and never fails.
    QCoro::Task<> cancelPair(QString verifier);

    bool isAcceptedLink(const QString& link) const;

    const PublisherSettings settings;
    ServiceClient client;
    CredentialStore credentials;
};
