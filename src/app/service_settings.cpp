#include "service_settings.h"

#include "build_config.h"
#include "platform/user_defaults.h"

#include <QRegularExpression>
#include <QSslCertificate>

namespace {

bool isServiceURL(const QUrl& url) {
    return url.isValid() && url.scheme() == u"https" && !url.host().isEmpty() && url.userInfo().isEmpty() &&
           !url.hasQuery() && !url.hasFragment();
}

bool isHost(const QString& host) {
    static const QRegularExpression pattern(
        QStringLiteral(R"(^(?:[A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(?::\d{1,5})?$)"));
    return pattern.match(host).hasMatch();
}

} // namespace

ServiceSettings ServiceSettings::read(const platform::UserDefaults& defaults) {
    ServiceSettings settings{
        QUrl(QString::fromUtf8(buildconfig::serviceURL)), QString::fromUtf8(buildconfig::shortLinkHost), {}};
    QUrl url(defaults.object(serviceURLKey).toString().trimmed());
    if (isServiceURL(url)) {
        QString path = url.path();
        while (path.endsWith(u'/'))
            path.chop(1);
        url.setPath(path);
        settings.serviceURL = url;
        settings.shortLinkHost = url.authority();
    }
    const QString host = defaults.object(shortLinkHostKey).toString().trimmed();
    if (isHost(host))
        settings.shortLinkHost = host;
    settings.certificateAuthorityFile = defaults.object(certificateAuthorityKey).toString().trimmed();
    return settings;
}

void ServiceSettings::applyTo(PublisherSettings& publisher) const {
    publisher.serviceURL = serviceURL;
    publisher.shortLinkHost = shortLinkHost;
    // An unreadable file adds nothing: the handshake then fails with the system's own message.
    if (!certificateAuthorityFile.isEmpty())
        publisher.tls.addCaCertificates(QSslCertificate::fromPath(certificateAuthorityFile, QSsl::Pem));
}
