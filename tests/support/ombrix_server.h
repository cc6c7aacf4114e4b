#pragma once

#include "test_authority.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QUrl>

// ombrix-server as a test runs it: its own process on a free port of 127.0.0.1, HTTPS with a certificate
// from the test's authority (or plain HTTP), a database the test names. Stopped with SIGTERM when the
// object goes.
class OmbrixServer {
public:
    struct Options {
        Options(QString database, QString folder, bool tls = true, QStringList arguments = {})
            : database(std::move(database)), folder(std::move(folder)), tls(tls),
              arguments(std::move(arguments)) {}
        QString database; // an SQLite file or a postgresql:// URL
        QString folder;   // where the certificate and key go
        bool tls = true;
        QStringList arguments; // more flags
    };

    OmbrixServer(const TestAuthority& authority, Options options);
    ~OmbrixServer();
    OmbrixServer(const OmbrixServer&) = delete;
    OmbrixServer& operator=(const OmbrixServer&) = delete;

    bool isRunning() const { return process.state() == QProcess::Running && listening; }
    int port() const { return serverPort; }
    QUrl url() const;
    // Host and port, as short links name them.
    QString shortLinkHost() const;
    qint64 pid() const { return process.processId(); }

    // SIGTERM, then waits for the exit; the exit code (or -1 when it had to be killed).
    int stop();
    // What the server wrote to stderr until now.
    QString log();

    // Runs the server program with these arguments and standard input; its exit code and output.
    struct Outcome {
        int exitCode = -1;
        QString output;
    };
    static Outcome run(const QStringList& arguments, const QByteArray& input = {});
    // Adds an owner to `database`.
    static bool addUser(const QString& database, const QString& name, const QString& password);

    static int freePort();

private:
    Options options;
    QProcess process;
    int serverPort = 0;
    bool listening = false;
    QByteArray written;
};
