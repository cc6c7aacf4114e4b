#include "service_client.h"

#include "alarm.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonValue>
#include <QNetworkAccessManager>
#include <QNetworkCookie>
#include <QNetworkCookieJar>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <cstring>

using namespace std::chrono_literals;

namespace {

// Both limits bound how long a transfer may stay idle; the shorter one decides.
constexpr auto sessionTimeout = 25s;
constexpr auto requestTimeout = 60s;

// Cookies from the service are dropped, so none is ever sent back.
class NoCookies final : public QNetworkCookieJar {
public:
    QList<QNetworkCookie> cookiesForUrl(const QUrl&) const override { return {}; }
    bool setCookiesFromUrl(const QList<QNetworkCookie>&, const QUrl&) override { return false; }
};

struct DeleteLater {
    void operator()(QObject* object) const { object->deleteLater(); }
};

// A request body that goes out once. When the line closes before the answer, Qt's HTTP stack sends a request
// again on a new connection, which for an upload would publish the same shot twice; it has to rewind the
// body first, and this one refuses, so the reply fails instead.
class SentOnce final : public QIODevice {
public:
    explicit SentOnce(QByteArray body) : body(std::move(body)) { open(QIODevice::ReadOnly); }
    qint64 size() const override { return body.size(); }
    bool reset() override { return !begun && QIODevice::reset(); }
    bool seek(qint64 position) override { return (!begun || position == pos()) && QIODevice::seek(position); }

protected:
    qint64 readData(char* data, qint64 maxSize) override {
        const qint64 count = std::min(maxSize, body.size() - pos());
        if (count <= 0)
            return count == 0 ? 0 : -1;
        begun = true;
        std::memcpy(data, body.constData() + pos(), std::size_t(count));
        return count;
    }
    qint64 writeData(const char*, qint64) override { return -1; }

private:
    const QByteArray body;
    bool begun = false;
};

// Failures below HTTP: no connection, a dropped or timed-out line, TLS, a broken answer.
bool isTransportFailure(QNetworkReply::NetworkError error) {
    return (error != QNetworkReply::NoError && error < QNetworkReply::ContentAccessDenied) ||
           error == QNetworkReply::ProtocolFailure;
}

} // namespace

ServiceClient::ServiceClient(QUrl serviceURL, QSslConfiguration tls)
    : serviceURL(std::move(serviceURL)), tls(std::move(tls)),
      session(std::make_unique<QNetworkAccessManager>()) {
    session->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);
    session->setCookieJar(new NoCookies);
    session->setCache(nullptr);
}

ServiceClient::~ServiceClient() = default;

QUrl ServiceClient::endpoint(const QString& path) const {
    QUrl url = serviceURL;
    QString base = url.path();
    while (base.endsWith(u'/'))
        base.chop(1);
    url.setPath(base + u'/' + path);
    return url;
}

QNetworkRequest ServiceClient::request(const QString& path, const std::optional<QString>& token,
                                       std::chrono::milliseconds timeout) const {
    QNetworkRequest request(endpoint(path));
    request.setSslConfiguration(tls);
    request.setTransferTimeout(int(std::min<std::chrono::milliseconds>(timeout, sessionTimeout).count()));
    if (token)
        request.setRawHeader("Authorization", "Bearer " + token->toUtf8());
    return request;
}

QCoro::Task<Answer> ServiceClient::call(QString path, std::optional<QString> token,
                                        std::optional<QByteArray> body, QString type,
                                        platform::CancellationToken cancel) {
    cancel.throwIfCancelled();
    QNetworkRequest request = this->request(path, token, requestTimeout);
    if (!body)
        co_return co_await send(Method::get, std::move(request), {}, std::move(cancel));
    request.setHeader(QNetworkRequest::ContentTypeHeader, type);
    co_return co_await send(Method::post, std::move(request), std::move(*body), std::move(cancel));
}

QCoro::Task<Answer> ServiceClient::remove(QString path, QString token, std::chrono::milliseconds timeout,
                                          platform::CancellationToken cancel) {
    cancel.throwIfCancelled();
    co_return co_await send(Method::remove, request(path, token, timeout), {}, std::move(cancel));
}

QCoro::Task<Answer> ServiceClient::send(Method method, QNetworkRequest request, QByteArray body,
                                        platform::CancellationToken cancel) {
    std::unique_ptr<QNetworkReply, DeleteLater> reply;
    switch (method) {
    case Method::get:
        reply.reset(session->get(request));
        break;
    case Method::post: {
        request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
        auto* sent = new SentOnce(std::move(body));
        reply.reset(session->post(request, sent));
        sent->setParent(reply.get());
        break;
    }
    case Method::remove:
        reply.reset(session->deleteResource(request));
        break;
    }
    Alarm finished;
    finished.ringOn(reply.get(), &QNetworkReply::finished);
    const auto aborting = cancel.onCancel([r = reply.get()] { r->abort(); });
    co_await finished.rung();

    cancel.throwIfCancelled();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    const QNetworkReply::NetworkError error = reply->error();
    if (error == QNetworkReply::OperationCanceledError)
        // Only the idle limit aborts a transfer that the task did not cancel.
        throw platform::PlatformError(QStringLiteral("Сервер не ответил вовремя."), int(error));
    if (error == QNetworkReply::ContentReSendError)
        // The line closed before the answer and the body would have had to go out again: Qt's own words for a
        // closed connection, not its "unknown error".
        throw platform::PlatformError(QCoreApplication::translate("QHttp", "Connection closed"),
                                      int(QNetworkReply::RemoteHostClosedError));
    if (isTransportFailure(error) || (error != QNetworkReply::NoError && !status.isValid()))
        throw platform::PlatformError(reply->errorString(), int(error));
    if (!status.isValid())
        throw OmbrixError(QStringLiteral("Сервер не ответил."));

    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    co_return Answer{status.toInt(), document.isObject() ? document.object() : QJsonObject()};
}

OmbrixError ServiceClient::failure(const Answer& answer) {
    const QJsonValue message = answer.object.value(u"error");
    // A blank text would leave the user with an empty status line; the generic message says more.
    if (message.isString() && !message.toString().trimmed().isEmpty())
        return OmbrixError(message.toString());
    return OmbrixError(QStringLiteral("Сервер вернул код ") + QString::number(answer.status) +
                       QStringLiteral(". Попробуйте ещё раз."));
}
