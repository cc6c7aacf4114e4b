/*
 * Tests the HTTP client alone against a local TLS service: what goes over the wire, how answers
 * become values and messages, and which failures are thrown. Statuses such as 302, 401 and 500
 * come back as an Answer, and the caller turns one into an error through `failure`. A broken
 * connection, a certificate that is not trusted or an idle transfer throws PlatformError, and a
 * cancelled token throws CancellationError. Time is real here, so delays are checked between wide
 * bounds.
 */
#include "publication/service_client.h"
#include "publication_service.h"
#include "run_task.h"

#include <QElapsedTimer>
#include <QTimer>
#include <gtest/gtest.h>

using namespace std::chrono_literals;

namespace {

class ServiceClientTest : public ::testing::Test {
protected:
    // Sends no body, which makes the call a GET.
    Answer status(const platform::CancellationToken& cancel = {}) {
        return runTask(client.call(QStringLiteral("native/status"), QStringLiteral("tok"), {}, {}, cancel));
    }

    // The order matters: members are built as declared, the service needs the authority, and the
    // client needs both.
    TestAuthority authority;
    PublicationService service{authority, "s.test.example"};
    ServiceClient client{service.url(), authority.trustingOnlyThis()};
};

// One canned reply with what the client should make of it: `object` is the parsed body, left empty
// when that is no JSON object, and `message` is what `failure` tells the user.
struct AnswerCase {
    const char* name;
    PublicationService::Canned reply;
    QJsonObject object;
    QString message;
};

TEST_F(ServiceClientTest, AnswersReachTheCallerAsTheyCame) {
    const AnswerCase cases[] = {
        {"error text is the message",
         {500, R"({"error":"Сервис на обслуживании."})"},
         {{"error", "Сервис на обслуживании."}},
         "Сервис на обслуживании."},
        {"empty body gives the generic message", {500, ""}, {}, "Сервер вернул код 500. Попробуйте ещё раз."},
        {"blank error text gives the generic message",
         {503, R"({"error":" "})"},
         {{"error", " "}},
         "Сервер вернул код 503. Попробуйте ещё раз."},
        {"non-text error gives the generic message",
         {500, R"({"error":7})"},
         {{"error", 7}},
         "Сервер вернул код 500. Попробуйте ещё раз."},
        {"JSON array is an empty answer",
         {200, R"(["error","x"])"},
         {},
         "Сервер вернул код 200. Попробуйте ещё раз."},
        {"plain text is an empty answer", {418, "teapot"}, {}, "Сервер вернул код 418. Попробуйте ещё раз."},
        {"401 is an answer, not a transport failure",
         {401, R"({"error":"Войдите снова."})"},
         {{"error", "Войдите снова."}},
         "Войдите снова."},
        {"redirect is not followed",
         PublicationService::Canned(302).header("Location", "/native/elsewhere"),
         {},
         "Сервер вернул код 302. Попробуйте ещё раз."},
    };
    for (const AnswerCase& c : cases) {
        SCOPED_TRACE(c.name);
        service.can("GET", "/native/status", c.reply);
        const Answer answer = status();
        EXPECT_EQ(answer.status, c.reply.status);
        EXPECT_EQ(answer.object, c.object);
        // `failure` builds a message for any status, even 200, because the caller decides which
        // answers count as failures.
        EXPECT_EQ(ServiceClient::failure(answer).localizedDescription(), c.message);
    }
    // Checked after all rows: the target of the 302 was never requested.
    EXPECT_TRUE(service.requests("GET", "/native/elsewhere").empty());
}

TEST_F(ServiceClientTest, SendsMethodHeadersAndBodyUnchanged) {
    // The length is given because the data holds a zero byte. The zero and the line-break bytes
    // would show a client that treats the body as text.
    const QByteArray body("\x89PNG\r\n\x1a\n\0binary", 16);
    runTask(client.call(QStringLiteral("native/shots"), QStringLiteral("abc"), body,
                        QStringLiteral("image/png"), {}));
    // Without a token there is no Authorization header, and without a body the content type is
    // dropped although one is passed.
    runTask(client.call(QStringLiteral("native/status"), std::nullopt, {}, QStringLiteral("image/png"), {}));
    runTask(client.remove(QStringLiteral("native/pair"), QStringLiteral("v"), 3s, {}));

    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].path, "/native/shots");
    EXPECT_EQ(requests[0].authorization, "Bearer abc");
    EXPECT_EQ(requests[0].contentType, "image/png");
    EXPECT_EQ(requests[0].body, body.toStdString());
    EXPECT_EQ(requests[1].method, "GET");
    EXPECT_EQ(requests[1].authorization, "");
    EXPECT_EQ(requests[1].contentType, "");
    EXPECT_EQ(requests[2].method, "DELETE");
    EXPECT_EQ(requests[2].path, "/native/pair");
    EXPECT_EQ(requests[2].authorization, "Bearer v");
}

TEST_F(ServiceClientTest, EndpointsHangBelowTheServiceAddress) {
    // The address may end in a slash or not, and exactly one slash joins it to the endpoint. A
    // slash at the end of the endpoint itself is kept.
    EXPECT_EQ(ServiceClient(QUrl("https://example.org"), {}).endpoint("native/pair"),
              QUrl("https://example.org/native/pair"));
    EXPECT_EQ(ServiceClient(QUrl("https://example.org/"), {}).endpoint("desktop/connect/"),
              QUrl("https://example.org/desktop/connect/"));
}

TEST_F(ServiceClientTest, NeverSendsACookieBack) {
    service.can("GET", "/native/status",
                PublicationService::Canned(200, "{}").header("Set-Cookie", "session=s3cr3t; Path=/; Secure"),
                1);
    // Two calls are needed: the first receives the cookie, and only the second could send it back.
    status();
    status();
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[1].cookie, "");
}

TEST_F(ServiceClientTest, CancelledTaskSendsNothing) {
    platform::CancellationToken cancel;
    // Cancelled before the call starts, so it must throw without contacting the service.
    cancel.cancel();
    EXPECT_THROW(status(cancel), platform::CancellationError);
    EXPECT_TRUE(service.requests().empty());
}

TEST_F(ServiceClientTest, CancellingAbortsTheTransferAtOnce) {
    service.can("GET", "/native/status", PublicationService::Canned(200, "{}").delayed(20s));
    platform::CancellationToken cancel;
    // Fires while `runTask` waits for the answer, so the transfer is cancelled in progress.
    QTimer::singleShot(100ms, [&] { cancel.cancel(); });
    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_THROW(status(cancel), platform::CancellationError);
    // Far below the 20 s delay, so the call can't have waited for the answer.
    EXPECT_LT(elapsed.elapsed(), 2000);
}

TEST_F(ServiceClientTest, TransportFailuresAreThePlatformsErrors) {
    service.can("GET", "/native/status", PublicationService::Canned(200).dropped());
    EXPECT_THROW(status(), platform::PlatformError) << "connection dropped after the headers";

    // A second authority that did not issue the service's certificate, so the TLS handshake fails.
    TestAuthority stranger;
    ServiceClient distrusting(service.url(), stranger.trustingOnlyThis());
    try {
        runTask(distrusting.call(QStringLiteral("native/status"), QStringLiteral("tok"), {}, {}, {}));
        ADD_FAILURE() << "a certificate from an untrusted authority was accepted";
    } catch (const platform::PlatformError& error) {
        EXPECT_FALSE(error.localizedDescription().isEmpty());
    }
    // The one request is the dropped one from above. The distrusting client stops at the
    // handshake, before its token is sent.
    EXPECT_EQ(service.requests().size(), 1u) << "nothing reaches the service without trust";
}

TEST_F(ServiceClientTest, IdleTransferGivesUp) {
    service.can("DELETE", "/native/pair", PublicationService::Canned(200, "{}").delayed(20s));
    QElapsedTimer elapsed;
    elapsed.start();
    // The 1 s is the limit for this transfer, and the answer would come only after 20 s.
    EXPECT_THROW(runTask(client.remove(QStringLiteral("native/pair"), QStringLiteral("v"), 1s, {})),
                 platform::PlatformError);
    // 900 leaves room for timer rounding below the limit; the upper bound still lies well before
    // the delayed answer.
    EXPECT_GE(elapsed.elapsed(), 900);
    EXPECT_LT(elapsed.elapsed(), 5000);
}

} // namespace
