// Apart from the reading of the settings, which every start does: this is the part that needs the network
// library, and only the publication module, loaded at the first publication, uses it.
#include "service_settings.h"

#include <QSslCertificate>

void ServiceSettings::applyTo(PublisherSettings& publisher) const {
    publisher.serviceURL = serviceURL;
    publisher.shortLinkHost = shortLinkHost;
    // An unreadable file adds nothing: the handshake then fails with the system's own message.
    if (!certificateAuthorityFile.isEmpty())
        publisher.tls.addCaCertificates(QSslCertificate::fromPath(certificateAuthorityFile, QSsl::Pem));
}
