#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <stdexcept>

// How one ombrix-server runs: from the configuration file, then the command line, which wins.
struct ServerConfig {
    QString listen = QStringLiteral("127.0.0.1:8080");
    QString database = QStringLiteral("/var/lib/ombrix/ombrix.sqlite");
    QString shortLinkHost; // empty: the host (and port) of the public URL
    QString publicURL;     // empty: derived from the listen address
    QString tlsCert;
    QString tlsKey;

    QString host() const;
    int port() const;
    bool tls() const { return !tlsCert.isEmpty(); }
    // What the pages and links name; the program's service URL is this address.
    QString effectivePublicURL() const;
    QString effectiveShortLinkHost() const;
};

// A mistake in the configuration or on the command line, with the message for the operator.
struct ConfigError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// What the command line asks for.
struct Invocation {
    enum class Command { serve, help, userAdd };
    Command command = Command::serve;
    QString userName;
    ServerConfig config;
};

// Reads `key = value` lines ('#' starts a comment) over `config`.
void applyConfigText(ServerConfig& config, const QString& text, const QString& origin);

// Parses the arguments (without the program name). The configuration file named by --config, else the
// default one when it exists, is read first; flags override it. Throws ConfigError.
Invocation parseInvocation(const QStringList& arguments, const QString& defaultConfigFile);

// Checks that the settings make sense together; throws ConfigError.
void validate(const ServerConfig& config);

QString helpText();
