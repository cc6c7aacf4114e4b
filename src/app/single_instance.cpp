#include "single_instance.h"

#include "platform/instance_channel.h"
#include "platform/runtime_directory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QThread>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace {

// A handover is a few URLs; anything longer is not ours.
constexpr qint64 messageLimit = 64 * 1024;
constexpr int waitMs = 3000;

} // namespace

QString SingleInstance::defaultSocketPath() {
    const std::string folder = QFile::encodeName(platform::runtimeDirectory()).toStdString();
    return QFile::decodeName(platform::instance::socketPath(folder).c_str());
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

bool SingleInstance::handOver(const QString& socketPath, const QStringList& arguments) {
    std::vector<std::string> texts;
    for (const QString& argument : arguments)
        texts.push_back(argument.toStdString());
    return platform::instance::handOver(QFile::encodeName(socketPath).toStdString(), texts);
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
