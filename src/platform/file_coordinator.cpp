#include "file_coordinator.h"

#include "cloud_drive.h"
#include "errors.h"
#include "files.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// The lock folder must be ours alone: anyone who could replace its lock files could hold up our writes.
void ensurePrivateDirectory(const QString& path) {
    const QByteArray p = QFile::encodeName(path);
    if (::mkdir(p.constData(), 0700) != 0 && errno != EEXIST)
        throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось создать папку блокировок"));
    struct stat st {};
    if (::lstat(p.constData(), &st) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось создать папку блокировок"));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 0077) != 0)
        throw PlatformError::fromErrno(EACCES, QStringLiteral("Папка блокировок «") + path +
                                                   QStringLiteral("» принадлежит не вам"));
}

} // namespace

FileCoordinator::FileCoordinator(std::shared_ptr<const CloudDrive> cloud) : cloud(std::move(cloud)) {}

QString FileCoordinator::lockDirectory() {
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir(QFile::decodeName(runtime)).exists())
        return QFile::decodeName(runtime) + QStringLiteral("/ombrix");
    return QDir::tempPath() + QStringLiteral("/ombrix-") + QString::number(::getuid());
}

void FileCoordinator::coordinateWriting(const QUrl& url, WritingOptions,
                                        const std::function<void(const QUrl&)>& accessor) {
    coordinate(url, true, accessor);
}

void FileCoordinator::coordinateReading(const QUrl& url, const std::function<void(const QUrl&)>& accessor) {
    if (cloud) {
        while (cloud->isDownloadPending(url)) {
            if (!pause())
                throw CancellationError();
        }
    }
    coordinate(url, false, accessor);
}

void FileCoordinator::cancel() {
    {
        const std::lock_guard lock(mutex);
        cancelled = true;
    }
    wake.notify_all();
}

bool FileCoordinator::pause() {
    std::unique_lock lock(mutex);
    wake.wait_for(lock, std::chrono::milliseconds(10), [this] { return cancelled; });
    return !cancelled;
}

void FileCoordinator::coordinate(const QUrl& url, bool exclusive,
                                 const std::function<void(const QUrl&)>& accessor) {
    {
        const std::lock_guard lock(mutex);
        if (cancelled)
            throw CancellationError();
    }
    const QString dir = lockDirectory();
    ensurePrivateDirectory(dir);
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(resolvingSymlinks(localPath(url))),
                                                    QCryptographicHash::Sha256)
                               .toHex();
    const QString lockPath = dir + u'/' + QString::fromLatin1(key) + QStringLiteral(".lock");
    const int fd =
        ::open(QFile::encodeName(lockPath).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось открыть файл блокировки"));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); } // closing also releases the lock
    } closer{fd};

    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    while (::flock(fd, operation) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось заблокировать файл"));
        if (!pause())
            throw CancellationError();
    }
    accessor(url);
}

} // namespace platform
