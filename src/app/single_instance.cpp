#include "single_instance.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLocalSocket>
#include <QStandardPaths>
#include <unistd.h>

namespace {

// A handover is a few URLs; anything longer is not ours.
constexpr qint64 messageLimit = 64 * 1024;
constexpr int waitMs = 3000;

} // namespace

QString SingleInstance::defaultSocketPath() {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty())
        folder = QDir::tempPath() + QStringLiteral("/ombrix-") + QString::number(::getuid());
    QDir().mkpath(folder);
    return folder + QStringLiteral("/ombrix.instance");
}

SingleInstance::SingleInstance(QString socketPath) : socketPath(std::move(socketPath)) {
    server.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server, &QLocalServer::newConnection, this, &SingleInstance::receive);
}

bool SingleInstance::listen() {
    // Asked first: listening with access options would silently take the path over from a running one.
    QLocalSocket probe;
    probe.connectToServer(socketPath);
    if (probe.waitForConnected(waitMs))
        return false;
    // What is left there answers nobody: a process that died.
    QLocalServer::removeServer(socketPath);
    return server.listen(socketPath);
}

bool SingleInstance::send(const QStringList& arguments) const {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(waitMs))
        return false;
    socket.write(QJsonDocument(QJsonArray::fromStringList(arguments)).toJson(QJsonDocument::Compact));
    socket.disconnectFromServer();
    return socket.state() == QLocalSocket::UnconnectedState || socket.waitForDisconnected(waitMs);
}

QList<QUrl> SingleInstance::urls(const QStringList& arguments) {
    QList<QUrl> result;
    for (const QString& argument : arguments) {
        const QUrl url(argument, QUrl::StrictMode);
        if (url.isValid() && !url.scheme().isEmpty())
            result.append(url);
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
