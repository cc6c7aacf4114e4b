/*
 * Starts the server program on a loopback port, waits until its stderr says that it listens, and
 * later ends it and reports the exit code. The wait, stop and log all append stderr to one buffer,
 * so log returns the text gathered since the start. run and addUser leave that process alone and
 * start a separate one that they wait for.
 */
#include "ombrix_server.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QTcpServer>
#include <QThread>
#include <openssl/pem.h>
#include <stdexcept>

namespace {

bool writePem(const QString& path, const std::function<int(BIO*)>& write) {
    BIO* file = BIO_new_file(QFile::encodeName(path).constData(), "w");
    // The PEM writers return 1 on success. BIO_free accepts null, so a file that failed to open
    // needs no branch of its own.
    const bool written = file && write(file) == 1;
    BIO_free(file);
    return written;
}

} // namespace

OmbrixServer::OmbrixServer(const TestAuthority& authority, Options options) : options(std::move(options)) {
    // Chosen first because url() and the certificate file names are built from it. The parameter
    // `options` has been moved from, hence `this->options` below.
    serverPort = freePort();
    const QString address = QStringLiteral("127.0.0.1:%1").arg(serverPort);
    QStringList arguments{
        QStringLiteral("--listen"),          address, QStringLiteral("--database"),   this->options.database,
        QStringLiteral("--short-link-host"), address, QStringLiteral("--public-url"), url().toString()};
    if (this->options.tls) {
        const TestAuthority::Identity identity = authority.issueForLoopback();
        const QString cert = this->options.folder + QStringLiteral("/server-%1.pem").arg(serverPort);
        const QString key = this->options.folder + QStringLiteral("/server-%1.key").arg(serverPort);
        if (!writePem(cert, [&](BIO* out) { return PEM_write_bio_X509(out, identity.certificate.get()); }) ||
            !writePem(key, [&](BIO* out) {
                return PEM_write_bio_PrivateKey(out, identity.key.get(), nullptr, nullptr, 0, nullptr,
                                                nullptr);
            }))
            throw std::runtime_error("cannot write the server's certificate");
        arguments << QStringLiteral("--tls-cert") << cert << QStringLiteral("--tls-key") << key;
    }
    arguments << this->options.arguments;
    process.setProgram(QStringLiteral(OMBRIX_SERVER));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // waitForReadyRead watches the current read channel; left on stdout, it would not wake for the
    // line on stderr.
    process.setReadChannel(QProcess::StandardError);
    process.start();
    // Ready once it says where it listens; a loaded machine may take a while to start it.
    const QDeadlineTimer deadline(30000);
    // A process that ends early or stays silent for 30 seconds does not throw: `listening` stays
    // false and isRunning() shows it.
    while (!deadline.hasExpired() && process.state() != QProcess::NotRunning) {
        process.waitForReadyRead(100);
        written += process.readAllStandardError();
        // Searches all the text so far, so a word split between two reads is still found.
        if (written.contains("слушает")) {
            listening = true;
            break;
        }
    }
}

OmbrixServer::~OmbrixServer() {
    stop();
}

QUrl OmbrixServer::url() const {
    return QUrl(QStringLiteral("%1://127.0.0.1:%2").arg(options.tls ? "https" : "http").arg(serverPort));
}

QString OmbrixServer::shortLinkHost() const {
    return QStringLiteral("127.0.0.1:%1").arg(serverPort);
}

int OmbrixServer::stop() {
    // An ended process gives its result again, so the destructor can follow a test's own stop().
    if (process.state() == QProcess::NotRunning)
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    process.terminate();
    if (!process.waitForFinished(20000)) {
        process.kill();
        process.waitForFinished(5000);
        return -1;
    }
    written += process.readAllStandardError();
    return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QString OmbrixServer::log() {
    written += process.readAllStandardError();
    return QString::fromUtf8(written);
}

OmbrixServer::Outcome OmbrixServer::run(const QStringList& arguments, const QByteArray& input) {
    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.start(QStringLiteral(OMBRIX_SERVER), arguments);
    program.write(input);
    // Closing standard input lets a program that reads to its end finish.
    program.closeWriteChannel();
    if (!program.waitForFinished(30000)) {
        program.kill();
        program.waitForFinished();
        // The default outcome: exit code -1 and no output.
        return {};
    }
    return {program.exitCode(), QString::fromUtf8(program.readAll())};
}

bool OmbrixServer::addUser(const QString& database, const QString& name, const QString& password) {
    // The password goes through standard input, ended by a newline, and so stays out of the
    // argument list.
    return run({QStringLiteral("--database"), database, QStringLiteral("user"), QStringLiteral("add"), name},
               password.toUtf8() + '\n')
               .exitCode == 0;
}

int OmbrixServer::freePort() {
    QTcpServer probe;
    // Port 0 lets the system choose; the probe closes on return, which releases the port for the
    // server.
    if (!probe.listen(QHostAddress::LocalHost, 0))
        throw std::runtime_error("no free port");
    return probe.serverPort();
}
