/*
 * Uploads a PNG and returns its link, once it has a credential the service accepts. A saved
 * credential is tried first, and a 401 deletes it and leads to pairing. Pairing registers the hash
 * of a new verifier, sends the user to the browser, and polls with the verifier itself until the
 * service accepts it; from then on the verifier is the credential. Failures travel as exceptions,
 * and one raised during pairing first withdraws the registration.
 */
#include "publisher.h"

#include "pairing.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <exception>

using namespace std::chrono_literals;

namespace {

constexpr qsizetype sizeLimit = 12 * 1024 * 1024;
constexpr auto pollInterval = 3s;
// With a poll every 3 s this allows about 100 polls at most.
constexpr auto pairingDeadline = 300s;
constexpr auto withdrawalTimeout = 3s;

} // namespace

// The parameter is moved from first, so the client and the credentials read the member. This
// relies on settings being declared before them.
Publisher::Publisher(PublisherSettings settings)
    : settings(std::move(settings)), client(this->settings.serviceURL, this->settings.tls),
      credentials(this->settings.keychain, this->settings.keychainService, this->settings.keychainLimit) {}

QCoro::Task<QString> Publisher::share(QByteArray png, StatusCallback status,
                                      platform::CancellationToken cancel) {
    // Checked before any request, so an oversized image never starts a pairing. Exactly 12 MiB,
    // 12582912 bytes, still passes.
    if (png.size() > sizeLimit)
        throw OmbrixError(QStringLiteral("Для публикации нужен PNG размером до 12 МиБ."));
    const QString credential = co_await access(status, cancel);
    // Saving a new credential ignores cancellation, so a cancel made meanwhile is noticed here,
    // before the upload.
    cancel.throwIfCancelled();
    status(QStringLiteral("Публикуем выбранный снимок…"));
    const Answer answer = co_await client.call(QStringLiteral("native/shots"), credential, std::move(png),
                                               QStringLiteral("image/png"), cancel);
    const QJsonValue link = answer.object.value(u"url");
    // A 201 is not enough: a missing or unexpected link counts as a failure too.
    if (answer.status == 201 && link.isString() && isAcceptedLink(link.toString()))
        co_return link.toString();
    throw ServiceClient::failure(answer);
}

bool Publisher::isAcceptedLink(const QString& link) const {
    // The host is escaped so that its dots match only dots. A slash, an underscore and exactly 16
    // characters must follow; a query or a trailing slash is refused.
    const QRegularExpression pattern(QRegularExpression::anchoredPattern(
        QStringLiteral("https://") + QRegularExpression::escape(settings.shortLinkHost) +
        QStringLiteral("/_[A-Za-z0-9_-]{16}")));
    return pattern.match(link).hasMatch();
}

QCoro::Task<QString> Publisher::access(StatusCallback status, platform::CancellationToken cancel) {
    if (const std::optional<QString> saved = co_await credentials.savedToken(cancel)) {
        const Answer answer = co_await client.call(QStringLiteral("native/status"), saved, {}, {}, cancel);
        if (answer.status == 200)
            co_return *saved;
        // Only a 401 rejects the credential. Another answer, such as 500, ends the attempt but
        // leaves it stored, so a passing server error does not force a new pairing.
        if (answer.status != 401)
            throw ServiceClient::failure(answer);
        co_await credentials.forget(cancel);
    }

    const QString verifier = pairing::makeVerifier();
    // Every failure once the pairing may be registered withdraws it before the error goes on.
    std::exception_ptr failed;
    // C++ allows no co_await inside a catch block, so the exception is kept and the withdrawal
    // runs after it.
    try {
        co_return co_await pair(verifier, std::move(status), std::move(cancel));
    } catch (...) {
        failed = std::current_exception();
    }
    co_await cancelPair(verifier);
    std::rethrow_exception(failed);
}

QCoro::Task<QString> Publisher::pair(QString verifier, StatusCallback status,
                                     platform::CancellationToken cancel) {
    // The service knows desktop clients of this program under this platform name.
    const QJsonObject registration{{QStringLiteral("platform"), QStringLiteral("macOS")},
                                   {QStringLiteral("challenge"), pairing::challenge(verifier)}};
    const Answer registered = co_await client.call(QStringLiteral("native/pair"), std::nullopt,
                                                   QJsonDocument(registration).toJson(QJsonDocument::Compact),
                                                   QStringLiteral("application/json"), cancel);
    const QJsonValue code = registered.object.value(u"code");
    if (registered.status != 201 || !code.isString() || !pairing::isPairingCode(code.toString()))
        throw ServiceClient::failure(registered);

    status(QStringLiteral("Код ") + pairing::shownCode(code.toString()) +
           QStringLiteral(" · Сверьте его и подтвердите passkey в браузере."));
    QUrl page = client.endpoint(QStringLiteral("desktop/connect/"));
    // Browsers do not send the fragment with a request, so the code stays out of the page request
    // itself.
    page.setFragment(code.toString());
    if (!settings.openBrowser(page))
        throw OmbrixError(QStringLiteral("Не удалось открыть браузер для подтверждения."));

    const Clock::TimePoint deadline = settings.clock->now() + pairingDeadline;
    for (;;) {
        // The sleep ends quietly on cancellation, so the check after it is what stops the loop.
        co_await settings.clock->sleep(pollInterval, cancel);
        cancel.throwIfCancelled();
        const Answer answer = co_await client.call(QStringLiteral("native/status"), verifier, {}, {}, cancel);
        cancel.throwIfCancelled();
        if (answer.status == 202) {
            // The deadline counts only after a 202, so a confirmation found by a late poll is
            // still accepted. A 202 at 299 s leads to one more poll, about 3 s later.
            if (settings.clock->now() < deadline)
                continue;
            throw OmbrixError(
                QStringLiteral("Время подключения истекло. Нажмите «Поделиться ссылкой» ещё раз."));
        }
        if (answer.status != 200)
            throw ServiceClient::failure(answer);
        co_await credentials.remember(verifier);
        co_return verifier;
    }
}

QCoro::Task<> Publisher::cancelPair(QString verifier) {
    try {
        // A new token, because the caller's may already be cancelled, and remove would then throw
        // before sending anything.
        co_await client.remove(QStringLiteral("native/pair"), verifier, withdrawalTimeout,
                               platform::CancellationToken());
    } catch (const Error&) {
        // The caller reports its own failure; a failed withdrawal only leaves the service to expire it.
    }
}
