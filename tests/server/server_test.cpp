// The publication server as the program meets it: the program's own Publisher and ServiceClient over HTTPS
// on 127.0.0.1, a browser's requests on its pages, and requests no honest client sends.
#include "fake_clock.h"
#include "memory_keychain.h"
#include "ombrix_server.h"
#include "publication/publisher.h"
#include "run_task.h"
#include "server_fixture.h"
#include "support/png_bytes.h"
#include "web_client.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <regex>

using ::testing::ElementsAre;
using ::testing::HasSubstr;

namespace {

// The fixture's publisher keeps its credential under this item, and the tests read it back with
// keychain->stored(key).
const platform::Keychain::Item key{QStringLiteral("test.ombrix.publication"), QStringLiteral("desktop")};

// One server for the whole binary, on an SQLite file in a private folder.
struct Deployment {
    // The owner has to be in the database before the server starts. Failures are thrown because
    // gtest's ASSERT macros cannot be used in a constructor.
    Deployment() {
        database = folder.path() + QStringLiteral("/ombrix.sqlite");
        authorityFile = writeAuthority(folder.path(), authority);
        if (!OmbrixServer::addUser(database, QString::fromStdString(ownerName),
                                   QString::fromStdString(ownerPassword)))
            throw std::runtime_error("cannot add the owner");
        server = std::make_unique<OmbrixServer>(authority, OmbrixServer::Options{database, folder.path()});
    }

    // Rows of a table right now, read beside the running server.
    int count(const QString& table, const QString& where = QStringLiteral("1 = 1")) {
        // The named connection is opened on the first call and reused afterwards.
        if (!QSqlDatabase::contains(QStringLiteral("peek"))) {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("peek"));
            db.setDatabaseName(database);
            db.open();
        }
        QSqlQuery query(QSqlDatabase::database(QStringLiteral("peek")));
        // Table and condition are pasted into the statement as they are, so callers pass just text
        // they control. COUNT(*) gives a row even when nothing matches, so -1 means that the query
        // itself failed.
        query.exec(QStringLiteral("SELECT COUNT(*) FROM %1 WHERE %2").arg(table, where));
        return query.next() ? query.value(0).toInt() : -1;
    }
    bool execute(const QString& sql) {
        // Called for its side effect: it opens the "peek" connection if no test has counted
        // anything yet. The number is not used.
        count(QStringLiteral("users"));
        return QSqlQuery(QSqlDatabase::database(QStringLiteral("peek"))).exec(sql);
    }

    // Members are destroyed in reverse order, so the server, declared last, stops before its
    // authority and its folder go.
    QTemporaryDir folder;
    QString database;
    std::string authorityFile;
    TestAuthority authority;
    std::unique_ptr<OmbrixServer> server;
};

// Made on first use, stopped once every test has run.
std::unique_ptr<Deployment> shared;

// If the constructor throws, `shared` stays empty and the next test tries again.
Deployment& deployment() {
    if (!shared)
        shared = std::make_unique<Deployment>();
    return *shared;
}

class StopDeployment : public ::testing::Environment {
public:
    // Stops the server while gtest is still running, not during the destruction of static objects,
    // whose order across files is not fixed.
    void TearDown() override { shared.reset(); }
};
// The variable exists so that the registration runs during static initialization, before the tests
// start. gtest takes ownership of the object.
const auto* const stopping = ::testing::AddGlobalTestEnvironment(new StopDeployment);

// Each test gets a browser, clock and keychain of its own, so its first share() has to pair. The
// server and its database are shared, and rows from earlier tests remain; tests therefore compare
// counts before and after instead of expecting fixed totals.
class PublicationServer : public ::testing::Test {
protected:
    // The server reference is declared before the browser, which needs its port. The clock and
    // keychain are declared after the settings but already exist when this body runs.
    PublicationServer() : server(*deployment().server), browser(server.port(), deployment().authorityFile) {
        settings = publisherFor(server, deployment().authority, clock, [this](const QUrl& url) {
            opened.push_back(url);
            return true;
        });
        // Replaces the keychain publisherFor() made, so that the test can look into it and it
        // outlives a single Publisher.
        settings.keychainService = key.service;
        settings.keychain = keychain;
        // The owner confirms each new pairing in the browser while the program waits for its first poll.
        clock->onSleep = [this](int) {
            // One decision for each opened page: with one page and no decision yet, 0 < 1 confirms
            // it, and on later sleeps 1 < 1 does nothing. Deciding the same code again would get
            // 409.
            if (decisions.size() < opened.size())
                decisions.push_back(browser.decide(opened.back().fragment().toStdString(), true));
        };
    }

    void SetUp() override { ASSERT_TRUE(server.isRunning()) << server.log().toStdString(); }

    // A new Publisher for each call, as after a restart of the program: what carries the pairing
    // over is the keychain. Status texts pile up in `statuses` until a test clears them.
    QString share(const QByteArray& png) {
        Publisher publisher(settings);
        return runTask(publisher.share(png, [this](const QString& text) { statuses.push_back(text); }));
    }

    // The short link's path, "/_" and the id.
    std::string pathOf(const QString& link) { return QUrl(link).path().toStdString(); }

    OmbrixServer& server;
    WebClient browser;
    PublisherSettings settings;
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<MemoryKeychain> keychain = std::make_shared<MemoryKeychain>();
    std::vector<QUrl> opened;
    std::vector<QString> statuses;
    std::vector<int> decisions;
};

TEST_F(PublicationServer, PairsOnTheConfirmationPagePublishesAndServesTheLink) {
    const QByteArray png = pngOf(64, 48, Qt::darkCyan);

    const QString link = share(png);

    ASSERT_EQ(opened.size(), 1u);
    // The code travels in the fragment, which is cut off here; browsers do not send that part to
    // the server.
    EXPECT_EQ(opened[0].toString(QUrl::RemoveFragment), server.url().toString() + "/desktop/connect/");
    EXPECT_THAT(decisions, ElementsAre(200));
    // Two texts in this order: the code while the owner has yet to confirm, then the upload.
    ASSERT_EQ(statuses.size(), 2u);
    EXPECT_TRUE(statuses[0].startsWith(QStringLiteral("Код "))) << statuses[0].toStdString();
    EXPECT_EQ(statuses[1], QStringLiteral("Публикуем выбранный снимок…"));
    EXPECT_TRUE(QRegularExpression(
                    QStringLiteral("^https://127\\.0\\.0\\.1:%1/_[A-Za-z0-9_-]{16}$").arg(server.port()))
                    .match(link)
                    .hasMatch())
        << link.toStdString();

    // The link gives back the very bytes, as a PNG that no browser may take for anything else.
    httplib::SSLClient reader("127.0.0.1", server.port());
    reader.set_ca_cert_path(deployment().authorityFile.c_str());
    const httplib::Result image = reader.Get(pathOf(link).c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(image->body), png);
    EXPECT_EQ(image->get_header_value("Content-Type"), "image/png");
    EXPECT_EQ(image->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_THAT(image->get_header_value("Cache-Control"), HasSubstr("max-age=31536000"));
    // The tag from the first answer is sent back, and the server confirms with 304 and no body
    // that the copy is still good.
    const std::string etag = image->get_header_value("ETag");
    ASSERT_FALSE(etag.empty());
    const httplib::Result again = reader.Get(pathOf(link).c_str(), {{"If-None-Match", etag}});
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 304);
    EXPECT_TRUE(again->body.empty());
    // A browser asking for a page gets the image inside one.
    const httplib::Result page = reader.Get(pathOf(link).c_str(), {{"Accept", "text/html,*/*;q=0.8"}});
    ASSERT_TRUE(page);
    EXPECT_THAT(page->get_header_value("Content-Type"), HasSubstr("text/html"));
    EXPECT_THAT(page->body, HasSubstr("<img src=\"" + pathOf(link) + "\""));

    // The stored credential is accepted from now on: no second pairing.
    statuses.clear();
    const QString second = share(pngOf(10, 10, Qt::red));
    EXPECT_NE(second, link);
    EXPECT_EQ(opened.size(), 1u);
    EXPECT_THAT(statuses, ElementsAre(QStringLiteral("Публикуем выбранный снимок…")));
    // The computer's credential is kept only as its digest.
    const QString credential = QString::fromLatin1(*keychain->stored(key));
    EXPECT_EQ(
        deployment().count(QStringLiteral("devices"), QStringLiteral("token_hash = '%1'").arg(credential)),
        0);
    EXPECT_THAT(server.log().toStdString(), HasSubstr("\"POST /native/shots\" 201"));
}

TEST_F(PublicationServer, LargestPngIsPublishedOneByteMoreIsNot) {
    // Pairs with a small shot first, so that the next upload tests the size and nothing else.
    share(pngOf(4, 4, Qt::blue));
    QByteArray largest = pngOf(4, 4, Qt::blue);
    // Zeros after the end of a small PNG bring it to 12 × 1024 × 1024 = 12,582,912 bytes, while
    // its signature and chunks stay as they were.
    largest.append(QByteArray(12 * 1024 * 1024 - largest.size(), '\0'));
    ASSERT_EQ(largest.size(), 12'582'912);
    const QString link = share(largest);
    httplib::SSLClient reader("127.0.0.1", server.port());
    reader.set_ca_cert_path(deployment().authorityFile.c_str());
    const httplib::Result image = reader.Get(pathOf(link).c_str());
    ASSERT_TRUE(image);
    EXPECT_EQ(image->body.size(), 12'582'912u);

    // Past the limit the server refuses before storing, whoever sends it.
    const int shots = deployment().count(QStringLiteral("shots"));
    // Sent without the Publisher, with its valid credential, so that the server's own limit
    // answers: 12,582,913 bytes get 413.
    httplib::SSLClient raw("127.0.0.1", server.port());
    raw.set_ca_cert_path(deployment().authorityFile.c_str());
    const httplib::Result refused =
        raw.Post("/native/shots", {{"Authorization", "Bearer " + keychain->stored(key)->toStdString()}},
                 largest.toStdString() + 'x', "image/png");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 413);
    EXPECT_EQ(deployment().count(QStringLiteral("shots")), shots);
}

TEST_F(PublicationServer, RevokedComputerGets401AndPairsAgain) {
    share(pngOf(8, 8, Qt::green));
    const QString credential = QString::fromLatin1(*keychain->stored(key));

    ASSERT_EQ(browser.get("/cabinet/")->status, 200);
    std::smatch device;
    // Kept in a named string because the match holds iterators into it and would dangle if the
    // text went away.
    const std::string page = browser.lastPage();
    // The search stops at the first match, and the capture holds the digits: id="device-7" gives
    // 7.
    ASSERT_TRUE(std::regex_search(page, device, std::regex(R"re(id="device-(\d+)")re")));
    // The newest computer is listed first: the one this test paired.
    const httplib::Result revoked = browser.post("/cabinet/devices/" + device[1].str() + "/revoke", {});
    ASSERT_TRUE(revoked);
    EXPECT_EQ(revoked->status, 303);

    ServiceClient client(server.url(), deployment().authority.trustingOnlyThis());
    const Answer answer = runTask(client.call(QStringLiteral("native/status"), credential, {}, {}, {}));
    EXPECT_EQ(answer.status, 401);

    // The program forgets the refused credential and pairs anew.
    share(pngOf(8, 8, Qt::green));
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_NE(QString::fromLatin1(*keychain->stored(key)), credential);
}

TEST_F(PublicationServer, AccountPageListsNewestFirstWithThumbnailsAndDeletes) {
    const QString older = share(pngOf(640, 400, Qt::yellow));
    const QString newer = share(pngOf(300, 900, Qt::magenta));
    // The page's element names and the account's addresses use the bare id, without "/_".
    const std::string olderId = pathOf(older).substr(2);
    const std::string newerId = pathOf(newer).substr(2);

    ASSERT_EQ(browser.get("/cabinet/")->status, 200);
    const std::string page = browser.lastPage();
    ASSERT_NE(page.find("shot-" + newerId), std::string::npos);
    // A smaller position in the page means nearer the top.
    EXPECT_LT(page.find("shot-" + newerId), page.find("shot-" + olderId));
    EXPECT_THAT(page, HasSubstr("Личный кабинет"));

    const httplib::Result thumbnail = browser.get("/cabinet/thumbnails/" + newerId);
    ASSERT_TRUE(thumbnail);
    EXPECT_EQ(thumbnail->status, 200);
    const QImage small = QImage::fromData(QByteArray::fromStdString(thumbnail->body), "PNG");
    // The 300 × 900 shot is fitted to a height of 200 with its proportions kept: 300 × 200 / 900 =
    // 66.7, cut to 66.
    EXPECT_EQ(small.size(), QSize(66, 200));

    const httplib::Result deleted = browser.post("/cabinet/shots/" + olderId + "/delete", {});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 303);
    httplib::SSLClient reader("127.0.0.1", server.port());
    reader.set_ca_cert_path(deployment().authorityFile.c_str());
    EXPECT_EQ(reader.Get(pathOf(older).c_str())->status, 404);
    EXPECT_EQ(reader.Get(pathOf(newer).c_str())->status, 200);
    // lastPage() still holds the page from before the deletion, so it is fetched again.
    browser.get("/cabinet/");
    EXPECT_EQ(browser.lastPage().find("shot-" + olderId), std::string::npos);
}

// A pairing registered directly, as the program does it, with the verifier it would keep.
struct RawPairing {
    // The secret half of the pairing: the server gets its SHA-256 at registration and the verifier
    // itself later, as the bearer credential of each poll.
    std::string verifier;
    std::string code;
};

RawPairing registerPairing(httplib::SSLClient& client) {
    // Counts across all tests, since the database is shared and a challenge registered twice gets
    // 409. The first verifier is sixty "a" and "1001", 64 characters in all.
    static int serial = 0;
    RawPairing pairing;
    pairing.verifier = std::string(60, 'a') + std::to_string(1000 + ++serial);
    // The digest is written as 64 lower-case hex digits; the server refuses upper case and other
    // lengths.
    const std::string challenge =
        QCryptographicHash::hash(QByteArray::fromStdString(pairing.verifier), QCryptographicHash::Sha256)
            .toHex()
            .toStdString();
    const httplib::Result answer = client.Post(
        "/native/pair", R"({"platform":"macOS","challenge":")" + challenge + R"("})", "application/json");
    // The code is cut out by position: 9 is the length of {"code":" and the code has 12
    // characters. Any other answer leaves it empty, which callers can check by its size.
    if (answer && answer->status == 201)
        pairing.code = answer->body.substr(9, 12);
    return pairing;
}

TEST_F(PublicationServer, PairingCodesAreSingleUseAndExpire) {
    httplib::SSLClient desktop("127.0.0.1", server.port());
    desktop.set_ca_cert_path(deployment().authorityFile.c_str());
    // Asks as the waiting program does. A connection without an answer gives 0, which matches no
    // expected status.
    const auto poll = [&](const RawPairing& pairing) {
        const httplib::Result answer =
            desktop.Get("/native/status", {{"Authorization", "Bearer " + pairing.verifier}});
        return answer ? answer->status : 0;
    };

    const RawPairing used = registerPairing(desktop);
    ASSERT_EQ(used.code.size(), 12u);
    // The pairing waits with 202 until the owner decides, then polls give 200, and asking again
    // changes nothing.
    EXPECT_EQ(poll(used), 202);
    EXPECT_EQ(browser.decide(used.code), 200);
    EXPECT_EQ(browser.decide(used.code), 409) << "a decided code is not decided again";
    EXPECT_EQ(browser.decide(used.code, false), 409);
    EXPECT_EQ(poll(used), 200);
    EXPECT_EQ(poll(used), 200);
    EXPECT_EQ(browser.decide(used.code), 409);

    // A refusal is a decision too: the page accepts it with 200, and the program learns of it as
    // 403.
    const RawPairing refused = registerPairing(desktop);
    EXPECT_EQ(browser.decide(refused.code, false), 200);
    EXPECT_EQ(poll(refused), 403);

    // Five minutes pass: the code is worth nothing any more.
    const RawPairing late = registerPairing(desktop);
    // The expiry is moved back by 301 seconds, one more than the five minutes, so the test need
    // not wait.
    ASSERT_TRUE(
        deployment().execute(QStringLiteral("UPDATE pairings SET expires = expires - 301 WHERE code = '%1'")
                                 .arg(QString::fromStdString(late.code))));
    EXPECT_EQ(browser.decide(late.code), 410);
    // The first poll after expiry is told so with 410. The next gets 401 like any unknown
    // credential, so the expired pairing is reported once.
    EXPECT_EQ(poll(late), 410);
    EXPECT_EQ(poll(late), 401);

    // Has the right length but was not issued, so it is unknown, 404, unlike the decided code's
    // 409 and the expired one's 410.
    EXPECT_EQ(browser.decide("0123456789AB"), 404);

    // A withdrawn pairing cannot be confirmed.
    const RawPairing withdrawn = registerPairing(desktop);
    // The program identifies the pairing by its verifier, not by the code. Once removed, its code
    // is as unknown as one that was not issued.
    const httplib::Result removed =
        desktop.Delete("/native/pair", {{"Authorization", "Bearer " + withdrawn.verifier}});
    ASSERT_TRUE(removed);
    EXPECT_EQ(removed->status, 200);
    EXPECT_EQ(browser.decide(withdrawn.code), 404);
}

TEST_F(PublicationServer, BadRequestsGetAClearStatusAndStoreNothing) {
    // Pairs, so that `bearer` is a credential the server accepts and the upload rows below fail
    // for their own reason.
    share(pngOf(4, 4, Qt::gray));
    const std::string bearer = "Bearer " + keychain->stored(key)->toStdString();
    const std::string png = pngOf(4, 4, Qt::gray).toStdString();
    const std::string challenge(64, 'c');

    // One request and the status it must get; `name` appears in the failure message through
    // SCOPED_TRACE.
    struct Row {
        const char* name;
        const char* method;
        std::string path;
        httplib::Headers headers;
        std::string body;
        std::string type;
        int status;
    };
    // Most rows differ from a good request in one point, so the status can be put down to it: the
    // JPEG row sends a valid PNG and credential under the wrong type. The huge pairing is well
    // formed apart from its extra 5000 characters, so 413 comes from its size. The short link rows
    // go one character to either side of the 16 an id has.
    const std::vector<Row> rows{
        {"upload without a credential", "POST", "/native/shots", {}, png, "image/png", 401},
        {"upload with an unknown credential",
         "POST",
         "/native/shots",
         {{"Authorization", "Bearer nobody"}},
         png,
         "image/png",
         401},
        {"upload as JPEG", "POST", "/native/shots", {{"Authorization", bearer}}, png, "image/jpeg", 415},
        {"upload as a form",
         "POST",
         "/native/shots",
         {{"Authorization", bearer}},
         png,
         "application/x-www-form-urlencoded",
         415},
        {"upload that is not a PNG",
         "POST",
         "/native/shots",
         {{"Authorization", bearer}},
         "GIF89a.........................",
         "image/png",
         400},
        {"empty upload", "POST", "/native/shots", {{"Authorization", bearer}}, "", "image/png", 400},
        {"pairing as text",
         "POST",
         "/native/pair",
         {},
         R"({"platform":"macOS","challenge":")" + challenge + "\"}",
         "text/plain",
         415},
        {"pairing with broken JSON",
         "POST",
         "/native/pair",
         {},
         R"({"platform":"macOS","challenge":)",
         "application/json",
         400},
        {"pairing as a JSON array",
         "POST",
         "/native/pair",
         {},
         "[\"" + challenge + "\"]",
         "application/json",
         400},
        {"pairing with an upper-case challenge",
         "POST",
         "/native/pair",
         {},
         R"({"platform":"macOS","challenge":")" + std::string(64, 'C') + "\"}",
         "application/json",
         400},
        {"pairing with a short challenge",
         "POST",
         "/native/pair",
         {},
         R"({"platform":"macOS","challenge":"abc"})",
         "application/json",
         400},
        {"pairing without a platform",
         "POST",
         "/native/pair",
         {},
         R"({"challenge":")" + challenge + "\"}",
         "application/json",
         400},
        {"pairing with a huge body",
         "POST",
         "/native/pair",
         {},
         R"({"platform":"macOS","challenge":")" + challenge + "\",\"x\":\"" + std::string(5000, 'x') + "\"}",
         "application/json",
         413},
        {"status without a credential", "GET", "/native/status", {}, "", "", 401},
        {"short link climbing up", "GET", "/_../../ombrix.sqlite", {}, "", "", 404},
        {"short link with encoded dots", "GET", "/_%2e%2e%2fombrix.sqlite%2e%2e%2e%2e", {}, "", "", 404},
        {"short link one character short", "GET", "/_AAAAAAAAAAAAAAA", {}, "", "", 404},
        {"short link one character long", "GET", "/_AAAAAAAAAAAAAAAAA", {}, "", "", 404},
        {"short link with a trailing slash", "GET", "/_AAAAAAAAAAAAAAAA/", {}, "", "", 404},
        {"short link never made", "GET", "/_AAAAAAAAAAAAAAAA", {}, "", "", 404},
        {"short link with a NUL", "GET", "/_AAAAAAAAAAAAAAA%00", {}, "", "", 404},
        {"thumbnail without signing in", "GET", "/cabinet/thumbnails/AAAAAAAAAAAAAAAA", {}, "", "", 401},
        {"unknown path", "GET", "/native/../etc/passwd", {}, "", "", 404},
    };
    httplib::SSLClient client("127.0.0.1", server.port());
    client.set_ca_cert_path(deployment().authorityFile.c_str());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // Counted anew for each row, so a request that stored something is reported under its own
        // name.
        const int shots = deployment().count(QStringLiteral("shots"));
        const int pairings = deployment().count(QStringLiteral("pairings"));
        const httplib::Result answer =
            std::string(row.method) == "POST"
                ? client.Post(row.path.c_str(), row.headers, row.body, row.type.c_str())
                : client.Get(row.path.c_str(), row.headers);
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->status, row.status) << answer->body;
        // rfind with position 0 tests for a prefix. The row with "/native/../etc/passwd" begins
        // the same way and must carry an error message too.
        if (row.path.rfind("/native/", 0) == 0) {
            EXPECT_THAT(answer->body, HasSubstr("\"error\""))
                << "the program shows the service's own message";
        }
        EXPECT_EQ(deployment().count(QStringLiteral("shots")), shots);
        EXPECT_EQ(deployment().count(QStringLiteral("pairings")), pairings);
    }

    // The same challenge twice is one pairing, not two.
    const std::string registration = R"({"platform":"macOS","challenge":")" + std::string(64, 'd') + "\"}";
    EXPECT_EQ(client.Post("/native/pair", registration, "application/json")->status, 201);
    EXPECT_EQ(client.Post("/native/pair", registration, "application/json")->status, 409);
}

TEST_F(PublicationServer, FormsWithoutTheirTokenChangeNothing) {
    share(pngOf(4, 4, Qt::cyan));
    httplib::SSLClient desktop("127.0.0.1", server.port());
    desktop.set_ca_cert_path(deployment().authorityFile.c_str());
    const RawPairing pending = registerPairing(desktop);
    // The owner is signed in on purpose: with a valid session, a 403 below can be put down to the
    // form token.
    ASSERT_EQ(browser.signIn(ownerName, ownerPassword), 303);
    browser.get("/cabinet/");
    std::smatch shot;
    const std::string page = browser.lastPage();
    ASSERT_TRUE(std::regex_search(page, shot, std::regex(R"re(id="shot-([A-Za-z0-9_-]{16})")re")));
    const int shots = deployment().count(QStringLiteral("shots"));

    const auto status = [](const httplib::Result& result) { return result ? result->status : 0; };
    // The code is real and still waiting, so nothing but the forged token stands in the way of the
    // confirmation.
    EXPECT_EQ(status(browser.post("/desktop/connect/confirm",
                                  {{"code", pending.code}, {"decision", "confirm"}, {"csrf", "forged"}})),
              403);
    EXPECT_EQ(status(browser.post("/cabinet/shots/" + shot[1].str() + "/delete", {{"csrf", ""}})), 403);
    EXPECT_EQ(deployment().count(QStringLiteral("shots")), shots);
    // One row with this code in state 0 means that the pairing is still there and still undecided.
    EXPECT_EQ(deployment().count(
                  QStringLiteral("pairings"),
                  QStringLiteral("code = '%1' AND state = 0").arg(QString::fromStdString(pending.code))),
              1);

    // Another site's form reaches the sign-in without the cookie that the service's own form set.
    WebClient stranger(server.port(), deployment().authorityFile);
    EXPECT_EQ(
        status(stranger.post("/signin", {{"name", ownerName}, {"password", ownerPassword}, {"csrf", "x"}})),
        403);
    EXPECT_FALSE(stranger.hasCookie("ombrix_session"));
    // The session cookie is out of scripts' and other sites' reach.
    httplib::SSLClient raw("127.0.0.1", server.port());
    raw.set_ca_cert_path(deployment().authorityFile.c_str());
    // Fetches the form for its cookie and its token, which the sign-in has to send together. The
    // raw client then posts them, so that the Set-Cookie header can be read directly.
    browser.get("/signin");
    const httplib::Result signedIn = raw.Post(
        "/signin", {{"Cookie", "ombrix_form=" + browser.cookies["ombrix_form"]}},
        WebClient::encode({{"name", ownerName}, {"password", ownerPassword}, {"csrf", browser.csrf()}}),
        "application/x-www-form-urlencoded");
    ASSERT_TRUE(signedIn);
    EXPECT_THAT(signedIn->get_header_value("Set-Cookie"),
                ::testing::AllOf(HasSubstr("ombrix_session="), HasSubstr("HttpOnly"), HasSubstr("Secure"),
                                 HasSubstr("SameSite=Strict")));
}

// A second instance on the same database: counts its own limits, and serves what the first one stored.
TEST_F(PublicationServer, RepeatedWrongPasswordsAndPairingsAreLimited) {
    const QString link = share(pngOf(4, 4, Qt::darkRed));
    // Using up the limits on the shared server could get other tests' sign-ins and pairings
    // refused with 429, so a separate instance takes the attempts.
    OmbrixServer other(deployment().authority, {deployment().database, deployment().folder.path()});
    ASSERT_TRUE(other.isRunning()) << other.log().toStdString();
    httplib::SSLClient reader("127.0.0.1", other.port());
    reader.set_ca_cert_path(deployment().authorityFile.c_str());
    EXPECT_EQ(reader.Get(pathOf(link).c_str())->status, 200);

    WebClient guesser(other.port(), deployment().authorityFile);
    // Five failures are answered with 401 each. The sixth attempt is turned away before the right
    // password can help, and no session is given.
    for (int attempt = 0; attempt < 5; ++attempt)
        EXPECT_EQ(guesser.signIn(ownerName, "wrong password " + std::to_string(attempt)), 401);
    EXPECT_EQ(guesser.signIn(ownerName, ownerPassword), 429) << "even the right password waits now";
    EXPECT_FALSE(guesser.hasCookie("ombrix_session"));

    const int before = deployment().count(QStringLiteral("pairings"));
    int created = 0;
    int limited = 0;
    // One attempt more than the limit of 30. Each hashes its own text, "0limit", "1limit" and so
    // on, because a repeated challenge would get 409 and spoil the count.
    for (int attempt = 0; attempt < 31; ++attempt) {
        const std::string challenge =
            QCryptographicHash::hash(QByteArray::number(attempt) + "limit", QCryptographicHash::Sha256)
                .toHex()
                .toStdString();
        const httplib::Result answer = reader.Post(
            "/native/pair", R"({"platform":"macOS","challenge":")" + challenge + "\"}", "application/json");
        if (answer && answer->status == 201)
            ++created;
        else if (answer && answer->status == 429)
            ++limited;
    }
    EXPECT_EQ(created, 30);
    EXPECT_EQ(limited, 1);
    // Exactly 30 new rows: the request that got 429 left nothing in the database.
    EXPECT_EQ(deployment().count(QStringLiteral("pairings")), before + 30);
    EXPECT_EQ(other.stop(), 0);
}

} // namespace
