#pragma once

#include "fake_clock.h"
#include "memory_keychain.h"
#include "ombrix_server.h"
#include "publication/publisher.h"

#include <QFile>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>

// The authority's certificate as a PEM file in `folder`, for clients that read trust from a file.
inline std::string writeAuthority(const QString& folder, const TestAuthority& authority) {
    const QString path = folder + QStringLiteral("/ca.pem");
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(authority.pem()) <= 0)
        throw std::runtime_error("cannot write the authority");
    return path.toStdString();
}

// The program's publisher aimed at `server`: a keychain in memory, `clock`, and `openBrowser` for the
// confirmation page.
inline PublisherSettings publisherFor(const OmbrixServer& server, const TestAuthority& authority,
                                      std::shared_ptr<FakeClock> clock,
                                      std::function<bool(const QUrl&)> openBrowser) {
    PublisherSettings settings;
    settings.serviceURL = server.url();
    settings.shortLinkHost = server.shortLinkHost();
    settings.tls = authority.trustingOnlyThis();
    settings.keychain = std::make_shared<MemoryKeychain>();
    settings.clock = std::move(clock);
    settings.openBrowser = std::move(openBrowser);
    return settings;
}
