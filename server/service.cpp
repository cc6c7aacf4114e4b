/*
 * Answers the desktop program's API and the owner's browser, keeping lasting state in Store and
 * request counts in three rate limiters. A computer sends the hash of its own secret to pair, the
 * owner enters the returned code, which goes to decide, and the computer's next poll of status
 * turns the confirmed pairing into a device that may call upload. In the browser, signIn sets a
 * cookie that signedIn resolves to a session, and formOwner adds the CSRF check for forms that act
 * on the account. Session and device tokens reach the store as SHA-256 hashes.
 */
#include "service.h"

#include "pages.h"
#include "secrets.h"

#include <QBuffer>
#include <QDateTime>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QUrlQuery>
#include <chrono>
#include <cstdio>
#include <httplib.h>

using namespace std::chrono_literals;

namespace {

// In seconds, so a code can be confirmed for five minutes.
constexpr qint64 pairingLifetime = 300;
// 2592000 seconds, used both for the cookie's Max-Age and for the expiry kept in the store, so the
// two end together.
constexpr qint64 sessionLifetime = 30 * 24 * 3600;
constexpr const char* sessionCookie = "ombrix_session";
// Ties the sign-in form to the browser that loaded it, before any session exists.
constexpr const char* formCookie = "ombrix_form";
// 64 characters, so the 16 of an id carry 96 random bits. The route patterns in install spell out
// the same set and length; a character added here alone would produce links that match no route.
const QString shotAlphabet =
    QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-");
// Codes are 12 of these. isPairingCode, the input pattern on the connect page and connectScript
// expect the same form and must change with it.
const QString codeAlphabet = QStringLiteral("0123456789ABCDEF");

qint64 now() {
    return QDateTime::currentSecsSinceEpoch();
}

// Shots are ordered by when they arrived, finer than a second apart.
qint64 nowMicroseconds() {
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

QString text(const std::string& value) {
    return QString::fromUtf8(value.data(), qsizetype(value.size()));
}

// no-store matters most for status, whose answer changes from one poll to the next.
void json(httplib::Response& response, int status, const QJsonObject& object) {
    response.status = status;
    response.set_header("Cache-Control", "no-store");
    response.set_content(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString(),
                         "application/json");
}

void failure(httplib::Response& response, int status, const QString& message) {
    json(response, status, {{QStringLiteral("error"), message}});
}

// The policy admits images, styles, scripts and form targets from this origin alone and blocks
// inline code, which is why the stylesheet and the script are served as assets. Pages hold tokens
// and personal lists, hence no-store.
void html(httplib::Response& response, int status, const QString& page) {
    response.status = status;
    response.set_header("Content-Security-Policy",
                        "default-src 'none'; img-src 'self'; style-src 'self'; script-src 'self'; "
                        "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_header("X-Frame-Options", "DENY");
    response.set_header("Referrer-Policy", "no-referrer");
    response.set_header("Cache-Control", "no-store");
    response.set_content(page.toStdString(), "text/html; charset=utf-8");
}

// 303 makes the browser follow with GET, so reloading the page after a POST does not send the form
// again.
void redirect(httplib::Response& response, const std::string& to) {
    response.status = 303;
    response.set_header("Location", to);
    response.set_header("Cache-Control", "no-store");
}

// The value is written without quoting, so it must hold no ";"; the base64url tokens used here do
// not. A maxAge of 0 makes the browser drop the cookie. Secure means that browsers send it back
// over HTTPS, and SameSite=Strict withholds it from requests started by other sites.
std::string cookieHeader(const char* name, const QString& value, qint64 maxAge) {
    return std::string(name) + '=' + value.toStdString() + "; Path=/; Max-Age=" + std::to_string(maxAge) +
           "; HttpOnly; Secure; SameSite=Strict";
}

// Looks through each Cookie header and returns the first match. A missing cookie and one with an
// empty value both give an empty string, which callers treat as not signed in or as an outdated
// form.
QString cookie(const httplib::Request& request, const char* name) {
    for (std::size_t i = 0; i < request.get_header_value_count("Cookie"); ++i) {
        for (const QString& part : text(request.get_header_value("Cookie", i)).split(u';')) {
            const QString pair = part.trimmed();
            const qsizetype equals = pair.indexOf(u'=');
            if (equals > 0 && pair.left(equals) == QLatin1String(name))
                return pair.mid(equals + 1);
        }
    }
    return {};
}

// The scheme is matched with exactly this spelling and one space; anything else counts as no
// token.
QString bearer(const httplib::Request& request) {
    const QString header = text(request.get_header_value("Authorization"));
    return header.startsWith(u"Bearer ") ? header.mid(7) : QString();
}

// The media type alone, without parameters, in lower case.
std::string mediaType(const httplib::Request& request) {
    std::string type = request.get_header_value("Content-Type");
    // Without a ";" find returns npos and substr keeps the whole string. "Image/PNG ; x=1" ends up
    // as "image/png".
    type = type.substr(0, type.find(';'));
    while (!type.empty() && type.back() == ' ')
        type.pop_back();
    // The cast is needed because std::tolower is undefined for negative values, which a plain char
    // can hold.
    for (char& c : type)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return type;
}

// The fields of an urlencoded form body; nothing for a body of another type.
std::optional<QUrlQuery> form(const httplib::Request& request) {
    if (mediaType(request) != "application/x-www-form-urlencoded")
        return std::nullopt;
    // QUrlQuery does not read "+" as a space, so it is replaced here while the text is still
    // percent-encoded. "a+b%2B" thus becomes "a b+"; replacing after decoding would lose the real
    // plus, for instance in a password.
    return QUrlQuery(text(request.body).replace(u'+', u' '));
}

// A missing field reads as an empty string; of repeated fields the first counts.
QString field(const QUrlQuery& form, const QString& name) {
    return form.queryItemValue(name, QUrl::FullyDecoded);
}

// Accepts upper case alone, so callers convert typed input first.
bool isPairingCode(const QString& code) {
    static const QRegularExpression pattern(QStringLiteral("^[0-9A-F]{12}$"));
    return pattern.match(code).hasMatch();
}

bool isPng(const std::string& body) {
    static const std::string signature("\x89PNG\r\n\x1a\n", 8);
    // 33 bytes are the 8-byte signature plus a whole IHDR chunk: 4 for its length, 4 for its type,
    // 13 of data and 4 of checksum. Testing the size first keeps the comparison at offset 12
    // inside the body. The pixels are not decoded here; that happens first in thumbnail.
    return body.size() >= 33 && body.compare(0, 8, signature) == 0 && body.compare(12, 4, "IHDR") == 0;
}

// Tells a person opening an address from a program or an image element fetching it.
bool wantsHtml(const httplib::Request& request) {
    return request.get_header_value("Accept").find("text/html") != std::string::npos;
}

// Lower-case hexadecimal, the form pair demands of a challenge. That is what lets status find a
// pairing by hashing the bearer token.
std::string tokenHash(const QString& token) {
    return secrets::sha256Hex(token.toUtf8()).toStdString();
}

const QString tooManyPairings = QStringLiteral("Слишком много попыток подключения. Попробуйте позже.");

// When the current request started, for its log line; requests never change threads.
thread_local std::chrono::steady_clock::time_point requestStart;

} // namespace

// Limits apply per client address: 5 failed sign-ins in 15 minutes, 30 pairing requests and 20
// decisions in 10 minutes each. Deriving the two addresses throws ConfigError for a malformed
// listen address, so the configuration should have passed validate before.
Service::Service(const ServerConfig& config, Store& store)
    : config(config), publicURL(config.effectivePublicURL()), shortLinkHost(config.effectiveShortLinkHost()),
      store(store), signInFailures(5, 15min), pairings(30, 10min), confirmations(20, 10min) {}

void Service::install(httplib::Server& server) {
    using Request = httplib::Request;
    using Response = httplib::Response;
    // Turns a member function into a route handler. The handlers hold a bare `this`, so the
    // service has to outlive the server and stay at the same place in memory.
    const auto bind = [this](void (Service::*handler)(const Request&, Response&)) {
        return [this, handler](const Request& request, Response& response) {
            (this->*handler)(request, response);
        };
    };
    // Larger bodies are refused by the library before a handler sees them; the error handler below
    // words that 413.
    server.set_payload_max_length(sizeLimit);
    server.Get("/native/status", bind(&Service::status));
    server.Post("/native/pair", bind(&Service::pair));
    server.Delete("/native/pair", bind(&Service::withdraw));
    server.Post("/native/shots", bind(&Service::upload));
    // The library matches the pattern against the whole path, and the bracketed part reaches the
    // handler as matches[1].
    server.Get(R"(/_([A-Za-z0-9_-]{16}))", bind(&Service::shortLink));

    server.Get("/", [](const Request&, Response& response) { redirect(response, "/cabinet/"); });
    server.Get("/desktop/connect",
               [](const Request&, Response& response) { redirect(response, "/desktop/connect/"); });
    server.Get("/desktop/connect/", bind(&Service::connectPage));
    server.Post("/desktop/connect/confirm", bind(&Service::decide));
    // A lambda of its own, because signInPage takes more arguments than bind can pass.
    server.Get("/signin", [this](const Request& request, Response& response) {
        signInPage(request, response, QStringLiteral("cabinet"));
    });
    server.Post("/signin", bind(&Service::signIn));
    server.Post("/signout", bind(&Service::signOut));
    server.Get("/cabinet", [](const Request&, Response& response) { redirect(response, "/cabinet/"); });
    server.Get("/cabinet/", bind(&Service::cabinet));
    server.Get(R"(/cabinet/thumbnails/([A-Za-z0-9_-]{16}))", bind(&Service::thumbnail));
    server.Post(R"(/cabinet/shots/([A-Za-z0-9_-]{16})/delete)", bind(&Service::deleteShot));
    // At most 18 digits, so the conversion to a 64-bit number in revokeDevice cannot overflow.
    server.Post(R"(/cabinet/devices/(\d{1,18})/revoke)", bind(&Service::revokeDevice));
    // Both assets are the same for everyone, so shared caches may keep them; a changed one can
    // take an hour to reach a browser.
    server.Get("/assets/style.css", [](const Request&, Response& response) {
        response.set_header("Cache-Control", "public, max-age=3600");
        response.set_content(pages::styleSheet, "text/css; charset=utf-8");
    });
    server.Get("/assets/connect.js", [](const Request&, Response& response) {
        response.set_header("Cache-Control", "public, max-age=3600");
        response.set_content(pages::connectScript, "text/javascript; charset=utf-8");
    });

    // Returning Unhandled lets normal routing go on; the hook does nothing but start the clock.
    server.set_pre_routing_handler([](const Request&, Response&) {
        requestStart = std::chrono::steady_clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    // Answers the library makes by itself (no route, too large, unreadable) get a body a person can read.
    server.set_error_handler(
        httplib::Server::HandlerWithResponse([](const Request& request, Response& response) {
            // A body means that one of the handlers has already worded its failure, which must not
            // be overwritten.
            if (!response.body.empty())
                return httplib::Server::HandlerResponse::Unhandled;
            QString message;
            switch (response.status) {
            case 404:
                message = QStringLiteral("Здесь ничего нет.");
                break;
            case 413:
                message = QStringLiteral("Для публикации нужен PNG размером до 12 МиБ.");
                break;
            case 500:
                message = QStringLiteral("Внутренняя ошибка сервера. Попробуйте позже.");
                break;
            default:
                message = QStringLiteral("Неверный запрос.");
            }
            // The desktop program gets JSON under its own prefix whatever it accepts; elsewhere a
            // page is sent just to clients that ask for HTML.
            if (request.path.rfind("/native/", 0) == 0 || !wantsHtml(request))
                failure(response, response.status, message);
            else
                html(response, response.status, pages::message(QStringLiteral("Ошибка"), message));
            return httplib::Server::HandlerResponse::Handled;
        }));
    // Rethrowing is the way to get at the message inside an exception_ptr. The details go to the
    // log, while the client gets the general text for status 500.
    server.set_exception_handler([](const Request& request, Response& response, std::exception_ptr failed) {
        try {
            std::rethrow_exception(failed);
        } catch (const std::exception& error) {
            std::fprintf(stderr, "error: %s %s: %s\n", request.method.c_str(), request.path.c_str(),
                         error.what());
        } catch (...) {
            std::fprintf(stderr, "error: %s %s: unknown failure\n", request.method.c_str(),
                         request.path.c_str());
        }
        response.status = 500;
        // The empty body is what makes the error handler above fill in its own text.
        response.body.clear();
    });
    // One line per request. Paths carry no secrets: credentials travel in headers and bodies only.
    server.set_logger([](const Request& request, const Response& response) {
        // Taken and reset, so that a request that never reached the pre-routing hook logs 0.0 ms
        // instead of a time counted from an earlier request on the same thread.
        const auto started = requestStart;
        requestStart = {};
        const QString time = QDateTime::currentDateTimeUtc().toString(Qt::ISODateWithMs);
        const double milliseconds =
            started == std::chrono::steady_clock::time_point{}
                ? 0.0
                : std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started)
                      .count();
        std::fprintf(stderr, "%s %s \"%s %s\" %d %zu %.1fms\n", time.toUtf8().constData(),
                     request.remote_addr.c_str(), request.method.c_str(), request.path.c_str(),
                     response.status, response.body.size(), milliseconds);
    });
}

// Polled by the program while it waits for the owner: 202 means keep asking, 200 connected, 403
// refused, 410 too late and 401 unknown. The answer comes from the hash of the bearer token,
// looked up first as a device and then as a pairing.
void Service::status(const httplib::Request& request, httplib::Response& response) {
    const QString token = bearer(request);
    if (token.isEmpty())
        return failure(response, 401, QStringLiteral("Компьютер не подключён."));
    const QString hash = QString::fromStdString(tokenHash(token));
    if (store.device(hash, now()))
        return json(response, 200, {{QStringLiteral("status"), QStringLiteral("ok")}});
    const std::optional<Store::Pairing> pairing = store.pairing(hash);
    // Access hangs on the device, not on the pairing: a completed pairing whose device was not
    // found above grants nothing.
    if (!pairing || pairing->state == Store::PairingState::completed)
        return failure(response, 401, QStringLiteral("Компьютер не подключён."));
    switch (pairing->state) {
    case Store::PairingState::pending:
        // The last second is exclusive: a pairing made at 1000 expires at 1300, so it is pending
        // at 1299 and gone at 1300.
        if (now() < pairing->expires)
            return json(response, 202, {{QStringLiteral("status"), QStringLiteral("pending")}});
        // Forgotten together with this answer, so the program hears of the expiry once and later
        // polls get the plain 401.
        store.forgetPairing(hash);
        return failure(response, 410,
                       QStringLiteral("Время подключения истекло. Нажмите «Поделиться ссылкой» ещё раз."));
    case Store::PairingState::refused:
        store.forgetPairing(hash);
        return failure(response, 403, QStringLiteral("Подключение отклонено в браузере."));
    default:
        // Confirmed: from now on the verifier is this computer's credential. Two polls may race here;
        // whichever completes it, both find the device.
        store.completePairing(hash, now());
        if (store.device(hash, now()))
            return json(response, 200, {{QStringLiteral("status"), QStringLiteral("ok")}});
        return failure(response, 401, QStringLiteral("Компьютер не подключён."));
    }
}

// The limit comes before any check of the content, so malformed requests use it up as well. On
// success the program receives the code that the owner has to confirm.
void Service::pair(const httplib::Request& request, httplib::Response& response) {
    if (!pairings.allow(request.remote_addr))
        return failure(response, 429, tooManyPairings);
    if (mediaType(request) != "application/json")
        return failure(response, 415, QStringLiteral("Запрос подключения должен быть в JSON."));
    if (request.body.size() > 4096)
        return failure(response, 413, QStringLiteral("Запрос подключения слишком велик."));
    QJsonParseError parsed;
    // Nothing is tested yet, because bad input falls through harmlessly: a parse error gives an
    // empty object, and missing or non-string values become empty strings, which neither pattern
    // below accepts.
    const QJsonDocument document = QJsonDocument::fromJson(QByteArray::fromStdString(request.body), &parsed);
    const QJsonObject registration = document.object();
    const QString challenge = registration.value(u"challenge").toString();
    const QString platform = registration.value(u"platform").toString();
    // Must be exactly what tokenHash produces. Upper-case digits, for example, would be stored but
    // never found again by status.
    static const QRegularExpression digest(QStringLiteral("^[0-9a-f]{64}$"));
    // The Unicode option lets \w cover letters of other alphabets, so a Cyrillic name passes too.
    static const QRegularExpression platformName(QStringLiteral("^[\\w .-]{1,40}$"),
                                                 QRegularExpression::UseUnicodePropertiesOption);
    if (parsed.error != QJsonParseError::NoError || !document.isObject() ||
        !digest.match(challenge).hasMatch() || !platformName.match(platform).hasMatch())
        return failure(response, 400, QStringLiteral("Неверный запрос подключения."));

    // Read once, so that purging, creation and expiry agree on the time.
    const qint64 time = now();
    store.purge(time);
    // addPairing can fail for two reasons, and looking the challenge up tells them apart. If it is
    // known, this request came before and gets 409; otherwise the code was taken and a new one is
    // drawn.
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString code = secrets::randomText(codeAlphabet, 12);
        if (store.addPairing(challenge, code, platform, time, time + pairingLifetime))
            return json(response, 201, {{QStringLiteral("code"), code}});
        if (store.pairing(challenge))
            return failure(response, 409, QStringLiteral("Этот запрос подключения уже получен."));
    }
    // Ends in the exception handler as a logged error and status 500.
    throw StoreError("no free pairing code");
}

// The computer proves that the pairing is its own by sending the secret whose hash was the
// challenge. The answer is 200 whether or not there was anything to withdraw, so repeating the
// call does no harm.
void Service::withdraw(const httplib::Request& request, httplib::Response& response) {
    const QString token = bearer(request);
    if (token.isEmpty())
        return failure(response, 401, QStringLiteral("Компьютер не подключён."));
    store.withdrawPairing(QString::fromStdString(tokenHash(token)));
    json(response, 200, {});
}

// The credential is checked before the body, so an unknown computer learns nothing about what
// would be accepted. The shot belongs to the user who confirmed the device, not to anyone named in
// the request.
void Service::upload(const httplib::Request& request, httplib::Response& response) {
    const QString token = bearer(request);
    const std::optional<Store::Device> device =
        token.isEmpty() ? std::nullopt : store.device(QString::fromStdString(tokenHash(token)), now());
    if (!device)
        return failure(response, 401,
                       QStringLiteral("Компьютер не подключён. Нажмите «Поделиться ссылкой» ещё раз."));
    if (mediaType(request) != "image/png")
        return failure(response, 415, QStringLiteral("Публиковать можно только PNG."));
    // A body of exactly sizeLimit bytes still passes.
    if (request.body.size() > sizeLimit)
        return failure(response, 413, QStringLiteral("Для публикации нужен PNG размером до 12 МиБ."));
    if (!isPng(request.body))
        return failure(response, 400, QStringLiteral("Файл не похож на PNG."));

    const QByteArray png = QByteArray::fromStdString(request.body);
    // Quoted as HTTP requires for an entity tag. It is the first half of the SHA-256, 32 of 64
    // digits, so equal bytes give equal tags.
    const QString etag = u'"' + secrets::sha256Hex(png).left(32) + u'"';
    for (int attempt = 0; attempt < 5; ++attempt) {
        const QString id = secrets::randomText(shotAlphabet, 16);
        // False is taken to mean that the id is in use, and another is drawn, five times at most.
        // The returned link names https even when this process speaks plain HTTP, as it does
        // behind a reverse proxy.
        if (store.addShot(id, device->userId, device->id, nowMicroseconds(), png, etag))
            return json(response, 201,
                        {{QStringLiteral("url"),
                          QStringLiteral("https://") + shortLinkHost + QStringLiteral("/_") + id}});
    }
    throw StoreError("no free short link");
}

// One address serves two things: a page for a browser that opens the link and the PNG itself for
// everyone else. No sign-in is asked for; knowing the id is enough.
void Service::shortLink(const httplib::Request& request, httplib::Response& response) {
    const QString id = text(request.matches[1]);
    // The page holds an image element with this same path, so the browser comes back without
    // text/html in Accept and gets the PNG below. The lookup here serves to give a missing shot a
    // proper 404 page.
    if (wantsHtml(request)) {
        if (!store.shot(id))
            return html(response, 404,
                        pages::message(QStringLiteral("Снимок не найден"),
                                       QStringLiteral("Снимок удалён или ссылка неверна.")));
        return html(response, 200, pages::shot(id, publicURL));
    }
    const std::optional<Store::Shot> shot = store.shot(id);
    if (!shot)
        return failure(response, 404, QStringLiteral("Снимок удалён или ссылка неверна."));
    response.set_header("ETag", shot->etag.toStdString());
    // Caches may keep the image for a year without asking again, so an id must never be given
    // different bytes.
    response.set_header("Cache-Control", "public, max-age=31536000, immutable");
    response.set_header("X-Content-Type-Options", "nosniff");
    // If the image is opened as a document of its own, it may load nothing and run nothing.
    response.set_header("Content-Security-Policy", "default-src 'none'; sandbox");
    // The answer depends on Accept; without this a shared cache could hand the PNG to a browser
    // that wants the page.
    response.set_header("Vary", "Accept");
    // The headers are set before this test so that a 304 carries them too. The value is compared
    // as one whole tag: a list of tags or "*" does not match and simply gets the full image.
    if (request.get_header_value("If-None-Match") == shot->etag.toStdString()) {
        response.status = 304;
        return;
    }
    response.set_content(shot->png.toStdString(), "image/png");
}

// Resolves the cookie to an unexpired session without touching the response, so each caller
// decides how to answer a stranger. The hash is returned as well, because signOut needs it to
// remove the session.
std::optional<Service::SignedIn> Service::signedIn(const httplib::Request& request) {
    const QString token = cookie(request, sessionCookie);
    if (token.isEmpty())
        return std::nullopt;
    const QString hash = QString::fromStdString(tokenHash(token));
    if (std::optional<Store::Session> session = store.session(hash, now()))
        return SignedIn{std::move(*session), hash};
    return std::nullopt;
}

// Guards the forms that act on a signed-in account. On failure the response is already written,
// 401 without a session or 403 for a wrong token, and the caller must return without adding to it.
std::optional<Service::SignedIn> Service::formOwner(const httplib::Request& request,
                                                    httplib::Response& response) {
    std::optional<SignedIn> owner = signedIn(request);
    if (!owner) {
        html(response, 401,
             pages::message(QStringLiteral("Нужно войти"), QStringLiteral("Войдите и повторите действие.")));
        return std::nullopt;
    }
    const std::optional<QUrlQuery> fields = form(request);
    // A body of another content type has no fields and is refused just like a wrong token.
    if (!fields || !secrets::equal(field(*fields, QStringLiteral("csrf")), owner->session.csrf)) {
        html(response, 403,
             pages::message(QStringLiteral("Форма устарела"),
                            QStringLiteral("Откройте страницу заново и повторите действие."),
                            owner->session.userName));
        return std::nullopt;
    }
    return owner;
}

// No session exists yet, so each showing draws a fresh token and puts it both in a cookie and in
// the form; signIn accepts the post when the two agree. A second sign-in tab replaces the cookie,
// so the form in the first one is answered with 403 and a new form.
void Service::signInPage(const httplib::Request&, httplib::Response& response, const QString& next,
                         const QString& message, int status) {
    const QString csrf = secrets::randomToken();
    response.set_header("Set-Cookie", cookieHeader(formCookie, csrf, 3600));
    html(response, status, pages::signIn(csrf, next, message));
}

void Service::connectPage(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = signedIn(request);
    // The form is shown in place instead of redirecting to the sign-in address. The page address
    // thus keeps its fragment, from which the script copies the pairing code into the hidden
    // field.
    if (!owner)
        return signInPage(request, response, QStringLiteral("connect"));
    html(response, 200, pages::connect(owner->session.userName, owner->session.csrf));
}

// Takes the owner's answer to a pairing code; the waiting computer learns of it at its next poll
// of status.
void Service::decide(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = formOwner(request, response);
    if (!owner)
        return;
    const QString& name = owner->session.userName;
    // Counted after formOwner, so posts without a session or a good token do not use up the limit.
    // Every attempt after that counts, right code or wrong, which bounds how many codes can be
    // tried.
    if (!confirmations.allow(request.remote_addr))
        return html(response, 429, pages::message(QStringLiteral("Подождите"), tooManyPairings, name));
    // Cannot be empty: formOwner has parsed the same body and would have returned nothing
    // otherwise.
    const QUrlQuery fields = *form(request);
    // Spaces from pasting and lower case are forgiven: " 0a1b2c3d4e5f " becomes "0A1B2C3D4E5F".
    const QString code = field(fields, QStringLiteral("code")).trimmed().toUpper();
    const QString decision = field(fields, QStringLiteral("decision"));
    if (!isPairingCode(code) || (decision != u"confirm" && decision != u"refuse"))
        return html(response, 400,
                    pages::message(QStringLiteral("Неверный код"),
                                   QStringLiteral("Код состоит из 12 символов: цифр 0–9 и букв A–F."), name));
    const bool accept = decision == u"confirm";
    // There is no default branch, so that the compiler can point here when Store::Decision gains a
    // value.
    switch (store.decide(code, owner->session.userId, accept, now())) {
    case Store::Decision::done:
        return html(
            response, 200,
            accept ? pages::message(QStringLiteral("Компьютер подключён"),
                                    QStringLiteral("Вернитесь в Ombrix: публикация продолжится сама."), name)
                   : pages::message(QStringLiteral("Подключение отклонено"),
                                    QStringLiteral("Компьютер не получил доступа."), name));
    case Store::Decision::notFound:
        return html(response, 404,
                    pages::message(QStringLiteral("Код не найден"),
                                   QStringLiteral("Проверьте код или начните подключение в Ombrix заново."),
                                   name));
    case Store::Decision::expired:
        return html(response, 410,
                    pages::message(QStringLiteral("Срок кода истёк"),
                                   QStringLiteral("Начните подключение в Ombrix заново."), name));
    case Store::Decision::used:
        return html(response, 409,
                    pages::message(QStringLiteral("Код уже использован"),
                                   QStringLiteral("По этому коду уже приняли решение."), name));
    }
}

// The order matters: form token, then failure limit, then password, then the session. Each refusal
// shows the form again through signInPage, which issues a new token and keeps the destination.
void Service::signIn(const httplib::Request& request, httplib::Response& response) {
    const std::optional<QUrlQuery> fields = form(request);
    // The posted value merely selects one of two constants, so it cannot send the browser to any
    // other place.
    const QString next = fields && field(*fields, QStringLiteral("next")) == u"connect"
                             ? QStringLiteral("connect")
                             : QStringLiteral("cabinet");
    const QString expected = cookie(request, formCookie);
    // The test for an empty cookie is essential, since secrets::equal takes two empty strings as
    // equal: a post with neither cookie nor field would otherwise pass.
    if (!fields || expected.isEmpty() || !secrets::equal(field(*fields, QStringLiteral("csrf")), expected))
        return signInPage(request, response, next, QStringLiteral("Форма устарела. Войдите ещё раз."), 403);
    // Just looks, without recording, so successful sign-ins cost nothing. After five failures
    // further posts get 429, even with the right password, until the oldest failure is 15 minutes
    // old. Being refused here also spares the costly hash.
    if (signInFailures.exhausted(request.remote_addr))
        return signInPage(request, response, next,
                          QStringLiteral("Слишком много неудачных попыток. Попробуйте через 15 минут."), 429);

    const QByteArray password = field(*fields, QStringLiteral("password")).toUtf8();
    const std::optional<Store::User> user = store.user(field(*fields, QStringLiteral("name")));
    // For an unknown name the comma expression does the work of a verification and then yields
    // false. Together with the shared message below, this keeps the answer from telling whether
    // the name exists.
    const bool valid = user ? secrets::verifyPassword(user->passwordHash, password)
                            : (secrets::verifyNothing(password), false);
    if (!valid) {
        signInFailures.record(request.remote_addr);
        return signInPage(request, response, next, QStringLiteral("Неверное имя или пароль."), 401);
    }

    // The browser gets the token and the store its hash, so stored data alone does not give a
    // usable cookie. The second random token is the CSRF token of this session.
    const QString token = secrets::randomToken();
    store.addSession(QString::fromStdString(tokenHash(token)), user->id, secrets::randomToken(),
                     now() + sessionLifetime);
    response.set_header("Set-Cookie", cookieHeader(sessionCookie, token, sessionLifetime));
    // set_header adds to the headers already there, so both cookies are sent. This one removes the
    // form cookie, which has done its work.
    response.set_header("Set-Cookie", cookieHeader(formCookie, QString(), 0));
    const QString code = field(*fields, QStringLiteral("code")).toUpper();
    // The code goes back into the fragment, where connectScript picks it up on the connect page.
    // Fragments are not sent to servers, so it stays out of the request log. A code of the wrong
    // form is dropped, and the owner types it by hand.
    if (next == u"connect")
        redirect(response,
                 "/desktop/connect/" + (isPairingCode(code) ? "#" + code.toStdString() : std::string()));
    else
        redirect(response, "/cabinet/");
}

// Going through formOwner keeps another site from signing the owner out. The session is removed
// from the store first, so the token is useless even if the browser keeps its cookie.
void Service::signOut(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = formOwner(request, response);
    if (!owner)
        return;
    store.removeSession(owner->tokenHash);
    response.set_header("Set-Cookie", cookieHeader(sessionCookie, QString(), 0));
    redirect(response, "/signin");
}

// Both lists are asked for by the session's user id. The links shown carry the same scheme and
// host that upload returned for them.
void Service::cabinet(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = signedIn(request);
    if (!owner)
        return signInPage(request, response, QStringLiteral("cabinet"));
    const qint64 user = owner->session.userId;
    html(response, 200,
         pages::cabinet(owner->session.userName, owner->session.csrf,
                        QStringLiteral("https://") + shortLinkHost, store.shots(user), store.devices(user)));
}

// Unlike the full image, thumbnails need a session and are looked up by user and id together. They
// answer failures as JSON, since an image element is what asks for them.
void Service::thumbnail(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = signedIn(request);
    if (!owner)
        return failure(response, 401, QStringLiteral("Нужно войти."));
    const QString id = text(request.matches[1]);
    std::optional<QByteArray> small = store.thumbnail(owner->session.userId, id);
    if (!small)
        return failure(response, 404, QStringLiteral("Снимок не найден."));
    // Two kinds of nothing: no value at all was answered with 404 above, while an empty array
    // means that the shot was found but has no thumbnail yet.
    if (small->isEmpty()) {
        // Made on first view and kept: publishing stays as fast as storing the bytes.
        const std::optional<Store::Shot> shot = store.shot(id);
        QImage image;
        // The first real decoding of the file, as upload looked at its header alone; an image that
        // cannot be decoded is answered like a missing one.
        if (!shot || !image.loadFromData(shot->png, "PNG"))
            return failure(response, 404, QStringLiteral("Снимок не найден."));
        // Writes straight into `small`, so the bytes stored below are also the ones sent.
        QBuffer buffer(&*small);
        buffer.open(QIODevice::WriteOnly);
        // Bounding the box by the image's own size prevents enlarging. 1920x1080 fits into 320x200
        // as 320x180, whereas 100x50 stays as it is. The box is twice the 160x100 of the
        // stylesheet, which keeps dense screens sharp.
        image.scaled(QSize(320, 200).boundedTo(image.size()), Qt::KeepAspectRatio, Qt::SmoothTransformation)
            .save(&buffer, "PNG");
        store.setThumbnail(id, *small);
    }
    // Private, because the image was sent to one signed-in owner; the browser may reuse it for a
    // day, but shared caches may not.
    response.set_header("Cache-Control", "private, max-age=86400");
    response.set_header("X-Content-Type-Options", "nosniff");
    response.set_content(small->toStdString(), "image/png");
}

void Service::deleteShot(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = formOwner(request, response);
    if (!owner)
        return;
    // The owner's id goes along with the shot's, so the store can match both. Nothing removed, as
    // after a second click in an old tab, gives 404 instead of a silent redirect.
    if (!store.deleteShot(owner->session.userId, text(request.matches[1])))
        return html(response, 404,
                    pages::message(QStringLiteral("Снимок не найден"), QStringLiteral("Снимок уже удалён."),
                                   owner->session.userName));
    redirect(response, "/cabinet/");
}

// status and upload look the device up on each request, so a disconnected computer is turned away
// at its next call and has to pair again.
void Service::revokeDevice(const httplib::Request& request, httplib::Response& response) {
    const std::optional<SignedIn> owner = formOwner(request, response);
    if (!owner)
        return;
    if (!store.revokeDevice(owner->session.userId, text(request.matches[1]).toLongLong()))
        return html(response, 404,
                    pages::message(QStringLiteral("Компьютер не найден"),
                                   QStringLiteral("Компьютер уже отключён."), owner->session.userName));
    redirect(response, "/cabinet/");
}
