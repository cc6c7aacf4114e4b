#pragma once

#include "platform/cancellation.h"
#include "platform/errors.h"

#include <QByteArray>
#include <QCoroTask>
#include <QJsonObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>
#include <chrono>
#include <memory>
#include <optional>

class QNetworkAccessManager;
class QNetworkRequest;

// What the service answered: its HTTP status and the JSON object of the body (empty when the body is none,
// not JSON, or JSON of another kind).
struct Answer {
    int status = 0;
    QJsonObject object;
};

// The HTTP side of the publication service. Nothing is kept between requests: no cookie, no cache, no
// credential; redirects are never followed, so a 3xx answer reaches the caller like any other status.
class ServiceClient {
public:
    // `tls` decides which certificate authorities are trusted (tests trust their own authority alone).
    ServiceClient(QUrl serviceURL, QSslConfiguration tls);
    ~ServiceClient();
    ServiceClient(const ServiceClient&) = delete;
    ServiceClient& operator=(const ServiceClient&) = delete;

    // A GET, or with a body a POST of that body with `type` as its content type; a token goes as bearer
    // credential. Transport failures throw the platform's error, a cancelled task CancellationError; every
    // HTTP status is returned for the caller to judge.
    QCoro::Task<Answer> call(QString path, std::optional<QString> token, std::optional<QByteArray> body,
                             QString type, platform::CancellationToken cancel);
    // A DELETE with a bearer token, given up when the line stays idle for `timeout`.
    QCoro::Task<Answer> remove(QString path, QString token, std::chrono::milliseconds timeout,
                               platform::CancellationToken cancel);

    // The message for an unsuccessful answer: the service's own "error" text, else the generic one.
    static OmbrixError failure(const Answer& answer);

    // The service's address with `path` appended below it.
    QUrl endpoint(const QString& path) const;

private:
    enum class Method { get, post, remove };

    QNetworkRequest request(const QString& path, const std::optional<QString>& token,
                            std::chrono::milliseconds timeout) const;
    QCoro::Task<Answer> send(Method method, QNetworkRequest request, QByteArray body,
                             platform::CancellationToken cancel);

    const QUrl serviceURL;
    const QSslConfiguration tls;
    std::unique_ptr<QNetworkAccessManager> session;
};
