/*
 * Exercises the hand-over between two starts of the program: the one that listens on a local
 * socket receives, and a later one sends its arguments to it as a JSON array. URLs arrive as the
 * openUrls signal, an empty array as reopen. Both ends run in the test's process, the sender being
 * either SingleInstance or the toolkit-free functions of platform::instance. The signals need a
 * running event loop, so a case waits on its QSignalSpy before it looks at what came.
 */
#include "app/single_instance.h"
#include "platform/instance_channel.h"
#include "support/temp_tree.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>
#include <QSignalSpy>
#include <QThread>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// Two objects on one path play the two processes: the second fails to listen because the first
// already does, and sends instead.
TEST(SingleInstance, ALaterProcessHandsItsArgumentsToTheRunningOne) {
    TempTree tree;
    const QString path = tree.path("instance");
    SingleInstance running(path);
    ASSERT_TRUE(running.listen());
    // The mask keeps the read and write bits of the group and of others, which must all be clear:
    // 0600 and 0700 pass, 0660 does not.
    EXPECT_EQ(QFileInfo(path).permissions() &
                  (QFile::ReadOther | QFile::WriteOther | QFile::ReadGroup | QFile::WriteGroup),
              QFile::Permissions())
        << "only the user may connect";
    QSignalSpy opened(&running, &SingleInstance::openUrls);
    QSignalSpy reopened(&running, &SingleInstance::reopen);

    SingleInstance later(path);
    EXPECT_FALSE(later.listen());
    // The second text differs only in case. Passing it through QUrl would put its scheme in lower
    // case, and the comparison would show it.
    ASSERT_TRUE(later.send({"ombrix://capture", "OMBRIX://Capture"}));
    ASSERT_TRUE(opened.wait(5000));
    // takeFirst also empties the spy, so the check at the end proves that the empty hand-over
    // raised no second openUrls.
    EXPECT_EQ(opened.takeFirst().at(0).toStringList(), (QStringList{"ombrix://capture", "OMBRIX://Capture"}))
        << "the texts arrive as they were written";

    ASSERT_TRUE(later.send({}));
    ASSERT_TRUE(reopened.wait(5000));
    EXPECT_TRUE(opened.isEmpty());
}

// A socket's file outlives a process that crashes, and binding to an existing path fails, so
// listen has to clear away a file nobody answers on.
TEST(SingleInstance, AStaleSocketIsTakenOver) {
    TempTree tree;
    const QString path = tree.path("instance");
    {
        SingleInstance gone(path);
        ASSERT_TRUE(gone.listen());
    }
    tree.write("instance", ""); // what a crashed process leaves behind
    SingleInstance next(path);
    EXPECT_TRUE(next.listen());
    // Nothing has ever listened at this path, so send must report that it reached nobody.
    EXPECT_FALSE(SingleInstance(tree.path("nobody")).send({"ombrix://capture"}));
}

// Another start holds the lock but does not listen yet, as in the instant between the two: this one neither
// listens nor gives up, it waits for the other to answer.
TEST(SingleInstance, AStartThatLostTheRaceWaitsForTheWinner) {
    TempTree tree;
    const QString path = tree.path("instance");
    // The lock is a file beside the socket, its path with ".lock" added. flock belongs to the open
    // file description, so this descriptor keeps out another open of the same file even within one
    // process.
    const int winner =
        ::open(QFile::encodeName(path + ".lock").constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(winner, 0);
    ASSERT_EQ(::flock(winner, LOCK_EX | LOCK_NB), 0);

    SingleInstance loser(path);
    EXPECT_FALSE(loser.listen());
    EXPECT_FALSE(QFileInfo::exists(path)) << "the loser did not take the socket";

    QByteArray received;
    // The winner starts to listen about 500 ms after the thread begins, so a send that gave up at
    // its first failed connection would return false here.
    std::unique_ptr<QThread> late(QThread::create([&] {
        QThread::msleep(500);
        QLocalServer server;
        ASSERT_TRUE(server.listen(path));
        ASSERT_TRUE(server.waitForNewConnection(5000));
        QLocalSocket* client = server.nextPendingConnection();
        // The message may come in pieces. The loop ends when the sender disconnects, or after five
        // seconds without data.
        while (client->waitForReadyRead(5000))
            received += client->readAll();
    }));
    late->start();
    const bool sent = loser.send({"ombrix://capture"});
    // The thread writes to received without a lock, so it must have finished before the bytes are
    // compared.
    late->wait();
    ::close(winner);
    EXPECT_TRUE(sent);
    EXPECT_EQ(received, R"(["ombrix://capture"])");
}

// A start that only hands over does so before any toolkit start-up, from its own argument vector; options
// meant for the toolkit leave the decision to a started application.
TEST(SingleInstance, AnEarlyHandOverReachesTheRunningInstanceWithoutTheToolkit) {
    // Neither side is given a path here. Both have to arrive at the same one from XDG_RUNTIME_DIR,
    // so the variable is set before the listening object is made.
    TempTree tree;
    const QByteArray runtime = QFile::encodeName(tree.path("run"));
    ASSERT_TRUE(QDir().mkpath(tree.path("run")));
    QFile::setPermissions(tree.path("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // Kept so that later tests find the environment as it was; a null value means the variable was
    // not set and has to be unset again.
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime);
    SingleInstance running;
    ASSERT_TRUE(running.listen());
    QSignalSpy opened(&running, &SingleInstance::openUrls);
    QSignalSpy reopened(&running, &SingleInstance::reopen);

    const char* capture[] = {"ombrix", "ombrix://capture"};
    EXPECT_TRUE(platform::instance::handOverStart(2, capture));
    ASSERT_TRUE(opened.wait(5000));
    EXPECT_EQ(opened.takeFirst().at(0).toStringList(), QStringList{"ombrix://capture"});
    const char* plain[] = {"ombrix"};
    EXPECT_TRUE(platform::instance::handOverStart(1, plain));
    EXPECT_TRUE(reopened.wait(5000));
    const char* toolkitOption[] = {"ombrix", "-platform", "xcb"};
    // The instance is still listening, so the refusal comes from the option and not from a lack of
    // anyone to hand over to.
    EXPECT_FALSE(platform::instance::handOverStart(3, toolkitOption));
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
}

// The hand-over is written without the toolkit and read with it: every text a start may pass arrives whole.
TEST(SingleInstance, TheHandOverMessageReadsBackAsTheArguments) {
    // Quotes, backslashes and control characters below 0x20 must be escaped in JSON, while 0x7f
    // may stand as it is. The emoji takes four bytes in UTF-8 and a surrogate pair in a QString.
    const std::vector<std::string> texts = {
        "ombrix://capture",
        "",
        "quote \" and backslash \\",
        "tab\tnew line\ncontrol \x01\x1f",
        "ombrix://снимок?имя=Скриншоты",
        "emoji \xf0\x9f\x93\xb7",
        "delete \x7f",
    };
    // Qt's parser is the judge of the hand-written JSON: a malformed message gives a null
    // document, which fails the array check.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromStdString(platform::instance::message(texts)));
    ASSERT_TRUE(document.isArray());
    QStringList read;
    for (const QJsonValue& value : document.array())
        read.append(value.toString());
    QStringList expected;
    for (const std::string& text : texts)
        expected.append(QString::fromStdString(text));
    EXPECT_EQ(read, expected);
    EXPECT_EQ(platform::instance::message({}), "[]") << "no argument is a reopen";
}

// What only a started program can take: options, which may be meant for the toolkit, and bytes that are no
// text. Everything else is handed over as it was written.
TEST(SingleInstance, OnlyPlainTextArgumentsAreHandedOverEarly) {
    // The last four rows are invalid UTF-8: 0xff occurs in no sequence, 0xd0 lacks its second
    // byte, 0xc0 0xaf spends two bytes on a slash, and 0xed 0xa0 0x80 would encode the surrogate
    // U+D800.
    const struct {
        const char* name;
        std::vector<const char*> argv;
        bool handedOver;
    } cases[] = {
        {"no argument", {"ombrix"}, true},
        {"the capture URL", {"ombrix", "ombrix://capture"}, true},
        {"words and Cyrillic", {"ombrix", "plain words", "снимок"}, true},
        {"a toolkit option", {"ombrix", "-platform", "xcb"}, false},
        {"a long option", {"ombrix", "--help"}, false},
        {"an option after a URL", {"ombrix", "ombrix://capture", "-reverse"}, false},
        {"a stray byte", {"ombrix", "\xff"}, false},
        {"a cut-off sequence", {"ombrix", "\xd0"}, false},
        {"an overlong slash", {"ombrix", "\xc0\xaf"}, false},
        {"a surrogate", {"ombrix", "\xed\xa0\x80"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The vector has no null pointer after its last element, unlike the argv of main, so the
        // function must go by the count.
        const auto arguments = platform::instance::handoverArguments(int(c.argv.size()), c.argv.data());
        ASSERT_EQ(arguments.has_value(), c.handedOver);
        // No arguments and a refusal are different results: {"ombrix"} gives a list that is
        // present but empty, an option gives no list. The program's name is never part of the
        // list.
        if (arguments) {
            EXPECT_EQ(*arguments, std::vector<std::string>(c.argv.begin() + 1, c.argv.end()));
        }
    }
}

// Five texts go in and three come out in the same order. The empty text and the plain words are
// dropped, while spellings that differ only in case or a final slash stay separate entries.
TEST(SingleInstance, OnlyUrlsAreTakenFromTheArgumentsAsTheyWereWritten) {
    EXPECT_EQ(SingleInstance::urls(
                  {"ombrix://capture", "", "plain words", "OMBRIX://Capture", "ombrix://capture/"}),
              (QStringList{"ombrix://capture", "OMBRIX://Capture", "ombrix://capture/"}));
}

} // namespace
