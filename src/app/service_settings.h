#pragma once

#include "publication/publisher.h"

#include <QString>
#include <QUrl>

namespace platform {
class UserDefaults;
}

// Which publication service the program talks to: the build's, unless the user's settings name another
// one, so that an installed program can be pointed at a server of its own. Read once at start.
struct ServiceSettings {
    static inline const QString serviceURLKey = QStringLiteral("OmbrixServiceURL");
    static inline const QString shortLinkHostKey = QStringLiteral("OmbrixShortLinkHost");
    static inline const QString certificateAuthorityKey = QStringLiteral("OmbrixCertificateAuthorityFile");

    QUrl serviceURL;
    QString shortLinkHost;
    // A PEM file of authorities trusted besides the system's, for a server with a certificate of its own.
    QString certificateAuthorityFile;

    // The settings store's values where they make sense, the build's otherwise. A service URL without a
    // short-link host implies its own host.
    static ServiceSettings read(const platform::UserDefaults& defaults);

    // Puts these into a publisher's settings.
    void applyTo(PublisherSettings& settings) const;
};
