#include "single_instance.h"

#include "platform/instance_channel.h"
#include "platform/runtime_directory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSocketNotifier>
#include <QThread>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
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

SingleInstance::SingleInstance(QString socketPath) : socketPath(std::move(socketPath)) {}

SingleInstance::~SingleInstance() {
    // The listener's and the open connections' sockets.
    for (const QSocketNotifier* notifier : findChildren<QSocketNotifier*>())
        ::close(int(notifier->socket()));
    if (listener >= 0)
        ::unlink(QFile::encodeName(socketPath).constData());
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
    // What is left at the path answers nobody, a process that died: the new socket takes its place. It is
    // bound under a name of its own and made the user's alone before it takes the real name, so that nobody
    // else can connect in between.
    const QByteArray path = QFile::encodeName(socketPath);
    const QByteArray bound = path + ".new";
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    if (std::size_t(bound.size()) >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, bound.constData(), std::size_t(bound.size()));
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (socket < 0)
        return false;
    ::unlink(bound.constData());
    if (::bind(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::chmod(bound.constData(), S_IRUSR | S_IWUSR) != 0 ||
        ::rename(bound.constData(), path.constData()) != 0 || ::listen(socket, 16) != 0) {
        ::unlink(bound.constData());
        ::close(socket);
        return false;
    }
    listener = socket;
    auto* incoming = new QSocketNotifier(listener, QSocketNotifier::Read, this);
    connect(incoming, &QSocketNotifier::activated, this, &SingleInstance::receive);
    return true;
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
    for (;;) {
        const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (connection < 0)
            return;
        auto* readable = new QSocketNotifier(connection, QSocketNotifier::Read, this);
        auto message = std::make_shared<QByteArray>();
        connect(readable, &QSocketNotifier::activated, this, [this, readable, message, connection] {
            char buffer[4096];
            ssize_t length;
            while ((length = ::read(connection, buffer, sizeof buffer)) > 0 &&
                   message->size() <= messageLimit)
                message->append(buffer, length);
            if (length < 0 && (errno == EAGAIN || errno == EINTR))
                return;
            // The writer is done, or wrote more than a hand-over, or the connection failed.
            readable->setEnabled(false);
            ::close(connection);
            // No longer among the sockets this object closes when it goes.
            readable->setParent(nullptr);
            readable->deleteLater();
            if (length == 0)
                deliver(*message);
        });
    }
}

void SingleInstance::deliver(const QByteArray& message) {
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
}
