// Several ombrix-server instances behind one PostgreSQL database: whatever one of them stores, any other
// serves.
#include "fake_clock.h"
#include "memory_keychain.h"
#include "ombrix_server.h"
#include "postgres_cluster.h"
#include "publication/publisher.h"
#include "run_task.h"
#include "server_fixture.h"
#include "support/png_bytes.h"
#include "web_client.h"

#include <QBuffer>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <regex>

namespace {

TEST(SharedDatabase, ALinkMadeThroughOneInstanceIsServedByTheOther) {
    PostgresCluster cluster;
    ASSERT_TRUE(cluster.isRunning()) << cluster.failure().toStdString();
    QTemporaryDir folder;
    TestAuthority authority;
    const std::string authorityFile = writeAuthority(folder.path(), authority);

    // Added once, through the database address, before either instance starts; both then know the
    // same owner.
    ASSERT_TRUE(OmbrixServer::addUser(cluster.url(), QString::fromStdString(ownerName),
                                      QString::fromStdString(ownerPassword)));
    OmbrixServer first(authority, {cluster.url(), folder.path()});
    OmbrixServer second(authority, {cluster.url(), folder.path()});
    ASSERT_TRUE(first.isRunning()) << first.log().toStdString();
    ASSERT_TRUE(second.isRunning()) << second.log().toStdString();

    // The program talks to the first instance; the owner confirms on a page of the second.
    auto clock = std::make_shared<FakeClock>();
    QUrl opened;
    const PublisherSettings settings = publisherFor(first, authority, clock, [&](const QUrl& url) {
        opened = url;
        return true;
    });
    WebClient owner(second.port(), authorityFile);
    int decision = 0;
    // The pairing was registered through the first instance and is decided through the second, so
    // the decision reaches the waiting publisher by way of the database alone. It is made inside
    // the first sleep, before the publisher asks again.
    clock->onSleep = [&](int sleep) {
        if (sleep == 1)
            decision = owner.decide(opened.fragment().toStdString());
    };
    const QByteArray png = pngOf(320, 200, Qt::darkMagenta);

    Publisher publisher(settings);
    const QString link = runTask(publisher.share(png, [](const QString&) {}));
    // A 0 here means that the hook did not run, so no pairing was asked for.
    EXPECT_EQ(decision, 200);

    const std::string path = QUrl(link).path().toStdString();
    httplib::SSLClient other("127.0.0.1", second.port());
    other.set_ca_cert_path(authorityFile.c_str());
    const httplib::Result served = other.Get(path.c_str());
    ASSERT_TRUE(served);
    EXPECT_EQ(served->status, 200);
    EXPECT_EQ(QByteArray::fromStdString(served->body), png) << "byte for byte";

    // Deleted on the second instance's account page, gone from the first.
    ASSERT_EQ(owner.get("/cabinet/")->status, 200);
    // substr(2) drops "/_" and leaves the id. The answer to a successful form is a redirect, 303.
    const httplib::Result deleted = owner.post("/cabinet/shots/" + path.substr(2) + "/delete", {});
    ASSERT_TRUE(deleted);
    EXPECT_EQ(deleted->status, 303);
    httplib::SSLClient same("127.0.0.1", first.port());
    same.set_ca_cert_path(authorityFile.c_str());
    // The first instance took the upload itself, so a 404 shows that it does not go on serving a
    // shot another instance has deleted.
    EXPECT_EQ(same.Get(path.c_str())->status, 404);

    // Both instances are stopped while the cluster still runs, so an orderly exit can be checked
    // with the database in reach.
    EXPECT_EQ(first.stop(), 0);
    EXPECT_EQ(second.stop(), 0);
}

} // namespace
