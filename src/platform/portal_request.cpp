/*
 * Carries one portal method call from its D-Bus message to the signal that answers it, and reads
 * interface versions. A request subscribes a catcher to the path built from its token, sends the
 * call, moves the subscription if the reply names another path, then waits for the time that is
 * left. The catcher belongs to the coroutine, so it lives through both suspensions and keeps a
 * Response that comes early. The version query stands apart: it blocks its thread for one property
 * read.
 */
#include "portal_request.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QElapsedTimer>
#include <QObject>
#include <QRandomGenerator>
#include <memory>
#include <optional>
#include <qcoro/qcorodbuspendingcall.h>
#include <qcoro/qcorosignal.h>

namespace platform::portal {

namespace {

const QString requestInterface = QStringLiteral("org.freedesktop.portal.Request");

// Keeps the one Response of a request, whenever it comes: before or after the call's reply.
class ResponseCatcher : public QObject {
    Q_OBJECT

public:
    std::optional<std::pair<uint, QVariantMap>> answer;

public slots:
    void response(uint code, const QVariantMap& results) {
        // The first Response wins; a later one would otherwise overwrite the stored answer.
        if (answer)
            return;
        // Stored before the signal goes out, so the coroutine it resumes finds the answer set.
        answer.emplace(code, results);
        emit answered();
    }

signals:
    void answered();
};

// The part of a request path that stands for this connection: its unique name without the colon, dots
// made underscores.
QString senderElement(const QDBusConnection& bus) {
    // The unique name ":1.42" becomes "1_42", since a D-Bus path element may hold neither a colon
    // nor a dot.
    return bus.baseService().mid(1).replace(u'.', u'_');
}

} // namespace

QString newToken() {
    // Hexadecimal digits keep the token valid as a path element, and 64 random bits make a clash
    // between requests very unlikely.
    return QStringLiteral("ombrix") + QString::number(QRandomGenerator::system()->generate64(), 16);
}

// Parameters are taken by value because the coroutine outlives the caller's temporaries once it
// suspends.
QCoro::Task<Answer> request(QDBusConnection bus, QString interface, QString method, QVariantList arguments,
                            QVariantMap options, std::chrono::milliseconds timeout) {
    if (!bus.isConnected())
        co_return Answer{Answer::Status::unreachable, {}, bus.lastError().message()};
    // Started before the call so that its duration counts: with a timeout of 120000 ms and a reply
    // after 500 ms, 119500 ms remain for the Response.
    QElapsedTimer clock;
    clock.start();
    const QString token = newToken();
    options.insert(QStringLiteral("handle_token"), token);
    QString path = objectPath + QStringLiteral("/request/") + senderElement(bus) + u'/' + token;

    auto catcher = std::make_unique<ResponseCatcher>();
    // Qt D-Bus connects bus signals only by slot signature. Naming the portal's service makes Qt accept the
    // signal only from the name's owner.
    const auto listen = [&](const QString& at) {
        bus.connect(service, at, requestInterface, QStringLiteral("Response"), catcher.get(),
                    SLOT(response(uint, QVariantMap)));
    };
    const auto stopListening = [&](const QString& at) {
        bus.disconnect(service, at, requestInterface, QStringLiteral("Response"), catcher.get(),
                       SLOT(response(uint, QVariantMap)));
    };
    listen(path);

    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, interface, method);
    arguments.append(options);
    call.setArguments(arguments);
    // The call alone may use the whole timeout. Qt reports a reply that is too late as an error
    // message, so that case ends as unreachable, not as timedOut.
    const QDBusPendingCall pending = bus.asyncCall(call, int(timeout.count()));
    co_await pending;
    const QDBusMessage reply = pending.reply();
    if (reply.type() != QDBusMessage::ReplyMessage) {
        stopListening(path);
        co_return Answer{Answer::Status::unreachable, {}, reply.errorMessage()};
    }
    // A portal older than the predictable path names another one; its answer can only be awaited there.
    const QString handle = reply.arguments().value(0).value<QDBusObjectPath>().path();
    // An empty handle keeps the predicted path, and an answer already caught makes moving
    // pointless.
    if (!handle.isEmpty() && handle != path && !catcher->answer) {
        stopListening(path);
        // The later disconnect and Close use this variable, so it has to follow the subscription.
        path = handle;
        listen(path);
    }
    // Waiting after the answer has come would sit out the remaining time, as the signal is not
    // repeated.
    if (!catcher->answer) {
        const auto left = timeout - std::chrono::milliseconds(clock.elapsed());
        if (left.count() > 0)
            co_await qCoro(catcher.get(), &ResponseCatcher::answered, left);
    }
    stopListening(path);
    // The stored answer decides, not how the wait ended, so a skipped wait and an expired one are
    // treated alike.
    if (!catcher->answer) {
        bus.call(QDBusMessage::createMethodCall(service, path, requestInterface, QStringLiteral("Close")),
                 QDBus::NoBlock);
        co_return Answer{Answer::Status::timedOut, {}, {}};
    }
    const auto& [code, results] = *catcher->answer;
    const Answer::Status status = code == 0   ? Answer::Status::success
                                  : code == 1 ? Answer::Status::cancelled
                                              : Answer::Status::refused;
    co_return Answer{status, results, {}};
}

uint interfaceVersion(const QDBusConnection& bus, const QString& interface, std::chrono::milliseconds timeout) {
    if (!bus.isConnected())
        return 0;
    QDBusMessage get = QDBusMessage::createMethodCall(service, objectPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                      QStringLiteral("Get"));
    get << interface << QStringLiteral("version");
    const QDBusMessage reply = bus.call(get, QDBus::Block, int(timeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return 0;
    // The property arrives wrapped in a D-Bus variant and is unwrapped first; a value that is no
    // number gives 0, like a missing interface.
    return reply.arguments().constFirst().value<QDBusVariant>().variant().toUInt();
}

} // namespace platform::portal

#include "portal_request.moc"
