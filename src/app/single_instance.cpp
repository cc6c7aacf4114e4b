#include "single_instance.h"

#include "platform/errors.h"
#include "platform/runtime_directory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// A handover is a few URLs; anything longer is not ours.
constexpr qint64 messageLimit = 64 * 1024;
constexpr int waitMs = 3000;

} // namespace

QString SingleInstance::defaultSocketPath() {
    return platform::runtimeDirectory() + QStringLiteral("/ombrix.instance");
}

SingleInstance::SingleInstance(QString socketPath) : socketPath(std::move(socketPath)) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::receive);
}

SingleInstance::~SingleInstance() {
    if (lock >= 0)
        ::close(lock);
}

bool SingleInstance::listen() {
    // Two starts in the same instant must not both find no server and both listen: the lock decides, and
    // the system drops it when its holder dies.
    if (lock < 0) {
        lock = ::open(QFile::encodeName(socketPath + QStringLiteral(".lock")).constData(),
                      O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock < 0)
            return false;
    }
    if (::flock(lock, LOCK_EX | LOCK_NB) != 0)
        return false;
    // What is left at the path answers nobody: a process that died.
    QLocalServer::removeServer(socketPath);
    return server.listen(socketPath);
}

bool SingleInstance::send(const QStringList& arguments) const {
    // The running instance may hold the lock and not listen yet.
    const QDeadlineTimer deadline(waitMs);
    while (!handOver(socketPath, arguments)) {
        if (deadline.hasExpired())
            return false;
        QThread::msleep(50);
    }
    return true;
}

bool SingleInstance::handOverEarly(int argc, const char* const* argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '-')
            return false;
        arguments.append(QString::fromLocal8Bit(argv[i]));
    }
    try {
        return handOver(defaultSocketPath(), arguments);
    } catch (const Error&) {
        // A runtime folder that is not ours alone: the started application says so.
        return false;
    }
}

bool SingleInstance::handOver(const QString& socketPath, const QStringList& arguments) {
    // Plain system calls: the same bytes a toolkit socket would send, and no event loop needed for them.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath);
    if (path.isEmpty() || std::size_t(path.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.constData(), std::size_t(path.size()));
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const auto done = [fd](bool result) {
        ::close(fd);
        return result;
    };
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        return done(false);
    const QByteArray message =
        QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact);
    for (qsizetype sent = 0; sent < message.size();) {
        const ssize_t n =
            ::send(fd, message.constData() + sent, std::size_t(message.size() - sent), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return done(false);
        sent += n;
    }
    // What is written stays for the instance to read after this end is closed.
    return done(true);
}

QStringList SingleInstance::urls(const QStringList& arguments) {
    QStringList result;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            result.append(argument);
    }
    return result;
}

void SingleInstance::receive() {
    while (QLocalSocket* socket = server.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readChannelFinished, this, [this, socket] {
            const QByteArray message = socket->readAll();
            const QJsonDocument document = QJsonDocument::fromJson(message);
            if (message.size() > messageLimit || !document.isArray())
                return;
            QStringList arguments;
            for (const QJsonValue& value : document.array())
                arguments.append(value.toString());
            if (arguments.isEmpty())
                emit reopen();
            else
                emit openUrls(urls(arguments));
        });
    }
}
