#pragma once

#include "test_authority.h"

#include <QUrl>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace httplib {
class SSLServer;
struct Request;
struct Response;
} // namespace httplib

// The publication service for tests: HTTPS on 127.0.0.1 with a certificate from `authority`, speaking the
// four endpoints of the real one, plus a confirmation page that stands in for the passkey step. Any answer
// can be replaced by a canned one (a status, a body, headers, a delay, a dropped connection). Every request
// is recorded with the time `stamp` gives.
class PublicationService {
public:
    using Stamp = std::function<std::chrono::nanoseconds()>;

    struct Request {
        std::string method;
        std::string path;
        std::string authorization;
        std::string contentType;
        std::string cookie;
        std::string body;
        std::chrono::nanoseconds time{};
    };

    struct Canned {
        Canned(int status, std::string body = {}) : status(status), body(std::move(body)) {}
        Canned header(const std::string& name, const std::string& value) const {
            Canned canned = *this;
            canned.headers.emplace(name, value);
            return canned;
        }
        Canned delayed(std::chrono::milliseconds by) const {
            Canned canned = *this;
            canned.delay = by;
            return canned;
        }
        // The headers go out, then the connection closes.
        Canned dropped() const {
            Canned canned = *this;
            canned.drop = Drop::afterHeaders;
            return canned;
        }
        // The request is read, then the connection closes without a byte of answer.
        Canned hungUp() const {
            Canned canned = *this;
            canned.drop = Drop::beforeAnswer;
            return canned;
        }

        int status;
        std::string body;
        std::multimap<std::string, std::string> headers;
        std::chrono::milliseconds delay{0};
        enum class Drop { no, afterHeaders, beforeAnswer } drop = Drop::no;
    };

    PublicationService(const TestAuthority& authority, std::string shortLinkHost, Stamp stamp = {});
    ~PublicationService();
    PublicationService(const PublicationService&) = delete;
    PublicationService& operator=(const PublicationService&) = delete;

    QUrl url() const;

    // Answers `method` on `path` with `reply`, the next `times` times (always when `times` is none).
    void can(const std::string& method, const std::string& path, Canned reply, std::optional<int> times = {});

    // What the passkey page does once the user confirms: the pairing with this code is accepted.
    bool confirm(const std::string& code);
    // Makes `token` a credential the service accepts, as after an earlier pairing.
    void accept(const std::string& token);

    std::vector<Request> requests() const;
    std::vector<Request> requests(const std::string& method, const std::string& path) const;

    static std::string sha256Hex(const std::string& text);

private:
    struct Pairing {
        std::string code;
        bool confirmed = false;
    };
    struct Rule {
        Canned reply;
        std::optional<int> remaining;
    };

    void handle(const httplib::Request& request, httplib::Response& response);
    void answer(const Canned& reply, const httplib::Request& request, httplib::Response& response);
    void serve(const httplib::Request& request, httplib::Response& response);
    bool confirmLocked(const std::string& code);
    std::string randomText(const std::string& alphabet, int length);

    const std::string shortLinkHost;
    const Stamp stamp;
    std::unique_ptr<httplib::SSLServer> server;
    int port = 0;
    std::thread listener;

    mutable std::mutex mutex;
    std::condition_variable stopping;
    bool stopped = false;
    std::vector<Request> log;
    std::map<std::pair<std::string, std::string>, Rule> rules;
    std::map<std::string, Pairing> pairings; // by challenge
    std::set<std::string> tokens;
    std::mt19937_64 random{std::random_device{}()};
};
