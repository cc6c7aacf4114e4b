#pragma once

#include "rate_limiter.h"
#include "server_config.h"
#include "store.h"

#include <QString>
#include <optional>
#include <string>

namespace httplib {
class Server;
struct Request;
struct Response;
} // namespace httplib

// The publication service's routes: the desktop protocol under /native/, the pages the owner sees in the
// browser, and the short links.
class Service {
public:
    // The largest PNG a desktop client may publish.
    static constexpr std::size_t sizeLimit = 12 * 1024 * 1024;

    Service(const ServerConfig& config, Store& store);

    // Registers every route, the error pages and the request log on `server`.
    void install(httplib::Server& server);

private:
    struct SignedIn {
        Store::Session session;
        QString tokenHash;
    };

    void status(const httplib::Request& request, httplib::Response& response);
    void pair(const httplib::Request& request, httplib::Response& response);
    void withdraw(const httplib::Request& request, httplib::Response& response);
    void upload(const httplib::Request& request, httplib::Response& response);
    void shortLink(const httplib::Request& request, httplib::Response& response);

    void connectPage(const httplib::Request& request, httplib::Response& response);
    void decide(const httplib::Request& request, httplib::Response& response);
    void signInPage(const httplib::Request& request, httplib::Response& response, const QString& next,
                    const QString& message = {}, int status = 200);
    void signIn(const httplib::Request& request, httplib::Response& response);
    void signOut(const httplib::Request& request, httplib::Response& response);
    void cabinet(const httplib::Request& request, httplib::Response& response);
    void thumbnail(const httplib::Request& request, httplib::Response& response);
    void deleteShot(const httplib::Request& request, httplib::Response& response);
    void revokeDevice(const httplib::Request& request, httplib::Response& response);

    std::optional<SignedIn> signedIn(const httplib::Request& request);
    // The signed-in owner of a form post whose CSRF token matches; otherwise answers and gives nothing.
    std::optional<SignedIn> formOwner(const httplib::Request& request, httplib::Response& response);

    const ServerConfig config;
    const QString publicURL;
    const QString shortLinkHost;
    Store& store;
    RateLimiter signInFailures;
    RateLimiter pairings;
    RateLimiter confirmations;
};
