// The publication settings of the program's end-to-end build: the test service, whose address and
// certificate authority the test leaves in a folder of the build tree before it starts the program, and a
// browser that only notes the pages it is asked to open.
#include "app/publisher_settings.h"

#include <QFile>
#include <QSslCertificate>

ServiceSettings serviceSettings() {
    ServiceSettings service{QUrl(QString::fromUtf8(buildconfig::serviceURL)),
                            QString::fromUtf8(buildconfig::shortLinkHost), {}};
    QFile address(QStringLiteral(OMBRIX_TEST_SERVICE_DIR "/service.url"));
    if (address.open(QIODevice::ReadOnly))
        service.serviceURL = QUrl(QString::fromUtf8(address.readAll()).trimmed());
    return service;
}

PublisherSettings publisherSettings(const ServiceSettings& service) {
    const QString folder = QStringLiteral(OMBRIX_TEST_SERVICE_DIR);
    PublisherSettings settings;
    settings.serviceURL = service.serviceURL;
    // The test's authority alone: a program that reached any other server would fail its handshake.
    settings.tls.setCaCertificates(QSslCertificate::fromPath(folder + QStringLiteral("/ca.pem")));
    settings.openBrowser = [folder](const QUrl& url) {
        QFile opened(folder + QStringLiteral("/browser.txt"));
        return opened.open(QIODevice::Append) && opened.write(url.toEncoded() + '\n') > 0;
    };
    return settings;
}
