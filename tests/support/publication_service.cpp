/*
 * Plays the publication service over HTTPS on a loopback port inside the test process. Each GET,
 * POST or DELETE reaches handle, which logs it and then gives the reply a test canned for that
 * method and path, or passes it to serve, which keeps the pairing state. A pairing starts as a
 * challenge with a code, is confirmed by that code, and turns into an accepted token at the next
 * status request. The log, rules, pairings and tokens are shared by server threads and the test
 * under one mutex.
 */
#include "publication_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <arpa/inet.h>
#include <csignal>
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Empty when the header is missing or does not start with exactly "Bearer ".
std::string bearer(const httplib::Request& request) {
    const std::string header = request.get_header_value("Authorization");
    const std::string prefix = "Bearer ";
    return header.rfind(prefix, 0) == 0 ? header.substr(prefix.size()) : std::string();
}

// The server's end of the connection `request` came on, found by its two ports.
int connectionOf(const httplib::Request& request) {
    // Tries the process's descriptors one by one; files and listening sockets drop out because one
    // of the two calls fails on them. A client in the same process has the ports the other way
    // round: with the server on 5000 and the client on 6000, only the server's end has local 5000
    // and peer 6000.
    for (int fd = 0; fd < 1024; ++fd) {
        sockaddr_storage local{}, peer{};
        socklen_t localSize = sizeof local, peerSize = sizeof peer;
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            local.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<sockaddr_in&>(local).sin_port) == request.local_port &&
            ntohs(reinterpret_cast<sockaddr_in&>(peer).sin_port) == request.remote_port)
            return fd;
    }
    return -1;
}

void json(httplib::Response& response, int status, const std::string& body) {
    response.status = status;
    response.set_content(body, "application/json");
}

// The code arrives in the URL fragment, which browsers do not send to the server, so the script
// copies it into the form. The relative action needs the page's trailing slash: from
// /desktop/connect/ it leads to /desktop/connect/confirm.
const char* const confirmationPage = R"(<!doctype html>
<meta charset="utf-8"><title>Подключение Ombrix</title>
<form method="post" action="confirm"><input name="code" id="code"><button>Подтвердить</button></form>
<script>document.getElementById("code").value = location.hash.slice(1);</script>
)";

} // namespace

PublicationService::PublicationService(const TestAuthority& authority, std::string shortLinkHost, Stamp stamp)
    : shortLinkHost(std::move(shortLinkHost)),
      stamp(stamp ? std::move(stamp) : [] { return std::chrono::steady_clock::now().time_since_epoch(); }) {
    const TestAuthority::Identity identity = authority.issueForLoopback();
    server = std::make_unique<httplib::SSLServer>(identity.certificate.get(), identity.key.get());
    if (!server->is_valid())
        throw std::runtime_error("test service: bad TLS identity");
    // Writing to a connection the service hung up on must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    const auto handler = [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    };
    // The pattern matches every path, so unknown addresses are logged too and can be canned.
    server->Get(".*", handler);
    server->Post(".*", handler);
    server->Delete(".*", handler);
    // Bound before the listener thread starts, so url() has the real port once the constructor
    // returns.
    port = server->bind_to_any_port("127.0.0.1");
    if (port <= 0)
        throw std::runtime_error("test service: cannot listen on 127.0.0.1");
    listener = std::thread([this] { server->listen_after_bind(); });
    // A stop that comes before the loop runs would go unnoticed and leave the listener running for ever.
    while (!server->is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// The flag is set under the mutex so that a delayed answer cannot miss it between its check and
// its sleep. Without the wake-up, a long delay would hold up the shutdown for its full time.
PublicationService::~PublicationService() {
    {
        const std::lock_guard lock(mutex);
        stopped = true;
    }
    stopping.notify_all();
    server->stop();
    listener.join();
}

QUrl PublicationService::url() const {
    return QUrl(QStringLiteral("https://127.0.0.1:%1").arg(port));
}

// A new rule for the same method and path replaces the old one with its count. With `times` 2, two
// requests get the reply and the third goes to serve; without a value the rule does not run out.
void PublicationService::can(const std::string& method, const std::string& path, Canned reply,
                             std::optional<int> times) {
    const std::lock_guard lock(mutex);
    rules.insert_or_assign({method, path}, Rule{std::move(reply), times});
}

bool PublicationService::confirm(const std::string& code) {
    const std::lock_guard lock(mutex);
    return confirmLocked(code);
}

// The caller holds the mutex: confirm takes it first, and serve already has it when the form is
// posted. Pairings are keyed by challenge, so the code has to be searched for.
bool PublicationService::confirmLocked(const std::string& code) {
    for (auto& [challenge, pairing] : pairings) {
        if (pairing.code == code) {
            pairing.confirmed = true;
            return true;
        }
    }
    return false;
}

// Makes a token valid without the pairing exchange.
void PublicationService::accept(const std::string& token) {
    const std::lock_guard lock(mutex);
    tokens.insert(token);
}

// Returns a copy, so a test can walk through it while more requests arrive.
std::vector<PublicationService::Request> PublicationService::requests() const {
    const std::lock_guard lock(mutex);
    return log;
}

std::vector<PublicationService::Request> PublicationService::requests(const std::string& method,
                                                                      const std::string& path) const {
    std::vector<Request> found;
    // Moving is fine here, since the loop runs over a copy and not the log itself.
    for (Request& request : requests()) {
        if (request.method == method && request.path == path)
            found.push_back(std::move(request));
    }
    return found;
}

std::string PublicationService::sha256Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        // High half first: 0xa7 gives "a7". The 32 bytes of SHA-256 make 64 digits, the form the
        // pairing request demands.
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

std::string PublicationService::randomText(const std::string& alphabet, int length) {
    // Both bounds are inclusive, hence the -1; the alphabet must not be empty or the bound would
    // wrap round.
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string text;
    for (int i = 0; i < length; ++i)
        text += alphabet[pick(random)];
    return text;
}

void PublicationService::handle(const httplib::Request& request, httplib::Response& response) {
    std::optional<Canned> canned;
    {
        const std::lock_guard lock(mutex);
        // stamp() runs with the mutex held, so a test's function must not call methods here that
        // lock it.
        log.push_back({request.method, request.path, request.get_header_value("Authorization"),
                       request.get_header_value("Content-Type"), request.get_header_value("Cookie"),
                       request.body, stamp()});
        const auto rule = rules.find(std::pair(request.method, request.path));
        // An empty optional also compares unequal to 0, so an unlimited rule passes and a used-up
        // one does not.
        if (rule != rules.end() && rule->second.remaining != 0) {
            // Copied, because the reply is sent after the lock is released; answer and serve take
            // the mutex themselves.
            canned = rule->second.reply;
            if (rule->second.remaining)
                --*rule->second.remaining;
        }
    }
    if (canned)
        answer(*canned, request, response);
    else
        serve(request, response);
}

void PublicationService::answer(const Canned& reply, const httplib::Request& request,
                                httplib::Response& response) {
    if (reply.delay.count() > 0) {
        std::unique_lock lock(mutex);
        // The wait gives up the mutex, so other requests go on during the delay.
        stopping.wait_for(lock, reply.delay, [this] { return stopped; });
    }
    response.status = reply.status;
    for (const auto& [name, value] : reply.headers)
        response.set_header(name, value);
    if (reply.drop == Canned::Drop::beforeAnswer) {
        // The client sees the line close; what the server writes afterwards goes nowhere.
        ::shutdown(connectionOf(request), SHUT_RDWR);
        return;
    }
    if (reply.drop == Canned::Drop::afterHeaders) {
        // A provider that returns false breaks the transfer off, so the client gets status and
        // headers but no complete body.
        response.set_chunked_content_provider("application/json",
                                              [](std::size_t, httplib::DataSink&) { return false; });
        return;
    }
    response.set_content(reply.body, "application/json");
}

void PublicationService::serve(const httplib::Request& request, httplib::Response& response) {
    const std::string token = bearer(request);
    // Held to the end, so each check and the change that follows it are one step for other
    // requests.
    const std::lock_guard lock(mutex);
    if (request.method == "GET" && request.path == "/native/status") {
        if (tokens.count(token))
            return json(response, 200, R"({"status":"ok"})");
        // The challenge is the SHA-256 of the client's token. Asking with that token gives 202
        // until the code is confirmed, then 200 once from here, and 200 from the token set after
        // that.
        const auto pairing = pairings.find(sha256Hex(token));
        if (pairing == pairings.end())
            return json(response, 401, R"({"status":"unknown"})");
        if (!pairing->second.confirmed)
            return json(response, 202, R"({"status":"pending"})");
        pairings.erase(pairing);
        tokens.insert(token);
        return json(response, 200, R"({"status":"ok"})");
    }
    if (request.method == "POST" && request.path == "/native/pair") {
        const QJsonObject registration =
            QJsonDocument::fromJson(QByteArray::fromStdString(request.body)).object();
        // A body that is no JSON object, or a challenge that is no string, ends up empty here and
        // gets the 400 below.
        const std::string challenge = registration.value(u"challenge").toString().toStdString();
        static const std::regex hexDigest("[0-9a-f]{64}");
        // The type must match exactly, so one with a charset added is rejected, as is a third
        // field.
        if (request.get_header_value("Content-Type") != "application/json" || registration.size() != 2 ||
            registration.value(u"platform") != QStringLiteral("macOS") ||
            !std::regex_match(challenge, hexDigest))
            return json(response, 400, R"({"error":"Неверный запрос подключения."})");
        const std::string code = randomText("0123456789ABCDEF", 12);
        // Registering the same challenge again replaces the code and drops an earlier
        // confirmation.
        pairings[challenge] = Pairing{code, false};
        return json(response, 201, R"({"code":")" + code + R"("})");
    }
    if (request.method == "DELETE" && request.path == "/native/pair") {
        // Removes a waiting pairing; the answer is 200 even when there was none.
        pairings.erase(sha256Hex(token));
        return json(response, 200, "{}");
    }
    if (request.method == "POST" && request.path == "/native/shots") {
        // The token is checked before the type, so a request wrong in both gets 401, not 415.
        if (!tokens.count(token))
            return json(response, 401, R"({"error":"Нужно подключить компьютер заново."})");
        if (request.get_header_value("Content-Type") != "image/png")
            return json(response, 415, R"({"error":"Нужен PNG."})");
        const std::string link =
            "https://" + shortLinkHost + "/_" +
            randomText("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", 16);
        return json(response, 201, R"({"url":")" + link + R"("})");
    }
    if (request.method == "GET" && request.path == "/desktop/connect/") {
        response.set_content(confirmationPage, "text/html; charset=utf-8");
        return;
    }
    if (request.method == "POST" && request.path == "/desktop/connect/confirm") {
        // Calls the variant that does not lock, because this function already holds the mutex.
        const bool found = confirmLocked(request.get_param_value("code"));
        response.status = found ? 200 : 404;
        response.set_content(found ? "Компьютер подключён." : "Код не найден.", "text/plain; charset=utf-8");
        return;
    }
    json(response, 404, R"({"error":"Нет такого адреса."})");
}
