// ombrix-server as an operator runs it: its command line, its configuration file, adding owners, its log
// and its orderly stop.
#include "ombrix_server.h"
#include "server_config.h"

#include <QFile>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using ::testing::HasSubstr;

namespace {

TEST(ServerConfiguration, FileThenFlagsDecide) {
    QTemporaryDir folder;
    const QString file = folder.path() + QStringLiteral("/server.conf");
    QFile config(file);
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    // The text also tries what the parser has to skip, a remark and an empty line, and a public
    // address with a closing slash.
    config.write("# an operator's file\n"
                 "listen = 0.0.0.0:8443\n"
                 "database = /srv/ombrix.sqlite\n"
                 "public-url = https://shots.example.org/\n\n");
    // Closing flushes the buffered text, without which parseInvocation could read an empty file.
    config.close();

    // Both spellings of an option are covered, "--listen=value" and "--tls-cert value". The listen
    // address is given in the file and as a flag, and the flag has to win.
    const Invocation invocation =
        parseInvocation({QStringLiteral("--config"), file, QStringLiteral("--listen=[::1]:9000"),
                         QStringLiteral("--tls-cert"), QStringLiteral("c.pem"), QStringLiteral("--tls-key"),
                         QStringLiteral("k.pem")},
                        QStringLiteral("/nonexistent"));
    EXPECT_EQ(invocation.command, Invocation::Command::serve);
    // The brackets belong to the notation, not to the address: "[::1]:9000" splits into "::1" and
    // 9000, although the address has colons of its own.
    EXPECT_EQ(invocation.config.host(), QStringLiteral("::1"));
    EXPECT_EQ(invocation.config.port(), 9000);
    // No flag names a database, so the file's value stays.
    EXPECT_EQ(invocation.config.database, QStringLiteral("/srv/ombrix.sqlite"));
    // The closing slash is dropped, and the short link's host is taken from the public address
    // since none was set.
    EXPECT_EQ(invocation.config.effectivePublicURL(), QStringLiteral("https://shots.example.org"));
    EXPECT_EQ(invocation.config.effectiveShortLinkHost(), QStringLiteral("shots.example.org"));
    EXPECT_NO_THROW(validate(invocation.config));

    // With no public address and no certificate, both values follow from the listen address, and
    // the scheme is plain http.
    ServerConfig plain;
    plain.listen = QStringLiteral("127.0.0.1:8080");
    EXPECT_EQ(plain.effectivePublicURL(), QStringLiteral("http://127.0.0.1:8080"));
    EXPECT_EQ(plain.effectiveShortLinkHost(), QStringLiteral("127.0.0.1:8080"));

    const Invocation user =
        parseInvocation({QStringLiteral("user"), QStringLiteral("add"), QStringLiteral("anna")},
                        QStringLiteral("/nonexistent"));
    EXPECT_EQ(user.command, Invocation::Command::userAdd);
    EXPECT_EQ(user.userName, QStringLiteral("anna"));
}

TEST(ServerConfiguration, MistakesAreNamed) {
    // Gives the error's text, or an empty string when nothing was refused, which then fails every
    // HasSubstr below. The optional text stands for a configuration file's content and is applied
    // to a fresh configuration, so its mistakes can be tried without a file.
    const auto refused = [](const QStringList& arguments, const QString& text = {}) {
        try {
            Invocation invocation = parseInvocation(arguments, QStringLiteral("/nonexistent"));
            if (!text.isEmpty()) {
                ServerConfig config;
                applyConfigText(config, text, QStringLiteral("server.conf"));
            }
            validate(invocation.config);
        } catch (const ConfigError& error) {
            return QString::fromUtf8(error.what());
        }
        return QString();
    };
    EXPECT_THAT(refused({QStringLiteral("--port"), QStringLiteral("1")}).toStdString(), HasSubstr("--port"));
    EXPECT_THAT(refused({QStringLiteral("--listen"), QStringLiteral("8080")}).toStdString(),
                HasSubstr("АДРЕС:ПОРТ"));
    // 70000 is past 65535, the highest port, and gets the same hint as an address without a port.
    EXPECT_THAT(refused({QStringLiteral("--listen"), QStringLiteral("127.0.0.1:70000")}).toStdString(),
                HasSubstr("АДРЕС:ПОРТ"));
    // A certificate is of no use without its key, so the message names the option that is missing.
    EXPECT_THAT(refused({QStringLiteral("--tls-cert"), QStringLiteral("c.pem")}).toStdString(),
                HasSubstr("--tls-key"));
    EXPECT_THAT(refused({QStringLiteral("--public-url"), QStringLiteral("ftp://x")}).toStdString(),
                HasSubstr("https://"));
    EXPECT_THAT(refused({QStringLiteral("--short-link-host"), QStringLiteral("a/b")}).toStdString(),
                HasSubstr("a/b"));
    EXPECT_THAT(
        refused({QStringLiteral("user"), QStringLiteral("remove"), QStringLiteral("x")}).toStdString(),
        HasSubstr("user remove x"));
    EXPECT_THAT(refused({QStringLiteral("--listen")}).toStdString(), HasSubstr("--listen"));
    // The line has no "=", and the message gives its number. The call also shows that a missing
    // default path is accepted, while the next one shows that a missing file named with --config
    // is an error.
    EXPECT_THAT(refused({}, QStringLiteral("listen 1\n")).toStdString(), HasSubstr("строка 1"));
    EXPECT_THAT(
        refused({QStringLiteral("--config"), QStringLiteral("/nonexistent/server.conf")}).toStdString(),
        HasSubstr("/nonexistent/server.conf"));
}

TEST(ServerProgram, HelpNamesEveryOption) {
    const OmbrixServer::Outcome help = OmbrixServer::run({QStringLiteral("--help")});
    EXPECT_EQ(help.exitCode, 0);
    for (const char* option : {"--config", "--listen", "--database", "postgresql://", "--short-link-host",
                               "--public-url", "--tls-cert", "--tls-key", "user add"})
        EXPECT_THAT(help.output.toStdString(), HasSubstr(option));
    // Exit code 2 marks a command line that cannot be used; the next test shows 1 for a valid
    // command that could not be carried out.
    EXPECT_EQ(OmbrixServer::run({QStringLiteral("--nonsense")}).exitCode, 2);
}

TEST(ServerProgram, OwnersAreAddedOnceWithAPasswordFromStandardInput) {
    QTemporaryDir folder;
    const QString database = folder.path() + QStringLiteral("/owners.sqlite");
    // The password goes in through standard input, ending with a line break as if typed, and so
    // stays off the command line.
    const auto add = [&](const QString& name, const QByteArray& input) {
        return OmbrixServer::run(
            {QStringLiteral("--database"), database, QStringLiteral("user"), QStringLiteral("add"), name},
            input);
    };
    EXPECT_EQ(add(QStringLiteral("anna"), "long enough\n").exitCode, 0);
    // The name is taken, so a different password does not replace the first one: the command fails
    // and says that the owner exists.
    const OmbrixServer::Outcome twice = add(QStringLiteral("anna"), "another one\n");
    EXPECT_EQ(twice.exitCode, 1);
    EXPECT_THAT(twice.output.toStdString(), HasSubstr("уже есть"));
    // The name is free here, so the refusal comes from the password's length. A name with a space
    // is refused with 2 instead, as a mistake in the command line.
    EXPECT_EQ(add(QStringLiteral("boris"), "short\n").exitCode, 1);
    EXPECT_EQ(add(QStringLiteral("has space"), "long enough\n").exitCode, 2);
    // The database holds password hashes: nobody else may read it.
    EXPECT_EQ(QFile::permissions(database) & (QFileDevice::ReadGroup | QFileDevice::ReadOther),
              QFileDevice::Permissions());
}

// Plain HTTP, as behind a reverse proxy; an upload arrives in two halves with SIGTERM in between.
TEST(ServerProgram, SigtermLetsTheRunningRequestFinish) {
    QTemporaryDir folder;
    TestAuthority authority;
    // The last option turns TLS off, which lets the raw socket below speak HTTP by itself.
    OmbrixServer server(authority, {folder.path() + QStringLiteral("/ombrix.sqlite"), folder.path(), false});
    ASSERT_TRUE(server.isRunning()) << server.log().toStdString();

    const int line = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(quint16(server.port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(line, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    const std::string body(100000, 'x');
    // Content-Length announces 100000 bytes, so after the first half the server has to keep
    // waiting. "Connection: close" makes it hang up after answering, which ends the reading loop
    // below.
    const std::string head = "POST /native/shots HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: image/png\r\n"
                             "Connection: close\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n";
    const std::string first = head + body.substr(0, 50000);
    ASSERT_EQ(::send(line, first.data(), first.size(), 0), ssize_t(first.size()));
    // The first pause lets the server begin reading the request before the signal arrives, the
    // second lets it act on the signal before the rest is sent. Without them the signal could miss
    // the running request.
    usleep(300000);
    ::kill(pid_t(server.pid()), SIGTERM);
    usleep(500000);
    // If the server had dropped the connection, MSG_NOSIGNAL turns the failure into a return value
    // instead of a SIGPIPE that would end the whole test program.
    ASSERT_EQ(::send(line, body.data() + 50000, 50000, MSG_NOSIGNAL), 50000);
    std::string answer;
    char buffer[4096];
    // recv gives 0 when the server closes the connection and -1 on an error, and either ends the
    // loop. The answer may come in several pieces.
    for (ssize_t got; (got = ::recv(line, buffer, sizeof buffer, 0)) > 0;)
        answer.append(buffer, std::size_t(got));
    ::close(line);

    // The upload carries no credential, so 401 is the proper complete answer.
    EXPECT_THAT(answer, HasSubstr("HTTP/1.1 401")) << "answered in full after the signal";
    // The process already had its signal above, and an exit code of 0 shows that it ended in
    // order.
    EXPECT_EQ(server.stop(), 0);
    EXPECT_THAT(server.log().toStdString(), HasSubstr("\"POST /native/shots\" 401"));
}

} // namespace
