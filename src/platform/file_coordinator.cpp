#include "file_coordinator.h"

#include "cloud_drive.h"
#include "errors.h"
#include "files.h"
#include "runtime_directory.h"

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

FileCoordinator::FileCoordinator(std::shared_ptr<const CloudDrive> cloud) : cloud(std::move(cloud)) {}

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
    // The lock folder must be ours alone: anyone who could replace its lock files could hold up our writes.
    const QString dir = runtimeDirectory();
    const QByteArray key = QCryptographicHash::hash(QFile::encodeName(resolvingSymlinks(localPath(url))),
                                                    QCryptographicHash::Sha256)
                               .toHex();
    const QByteArray lockPath =
        QFile::encodeName(dir + u'/' + QString::fromLatin1(key) + QStringLiteral(".lock"));
    struct Closer {
        int fd = -1;
        ~Closer() {
            if (fd >= 0)
                ::close(fd); // closing also releases the lock
        }
    } lock;

    // The last holder removes the lock file, so a lock taken on a file that was removed meanwhile guards
    // nothing: whoever finds that the path no longer names the file it locked starts again.
    const int operation = (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB;
    for (;;) {
        lock.fd = ::open(lockPath.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lock.fd < 0)
            throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось открыть файл блокировки"));
        while (::flock(lock.fd, operation) != 0) {
            if (errno != EWOULDBLOCK && errno != EINTR)
                throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось заблокировать файл"));
            if (!pause())
                throw CancellationError();
        }
        struct stat held {
        }, named{};
        if (::fstat(lock.fd, &held) != 0)
            throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось заблокировать файл"));
        if (::stat(lockPath.constData(), &named) == 0 && named.st_dev == held.st_dev &&
            named.st_ino == held.st_ino)
            break;
        ::close(lock.fd);
        lock.fd = -1;
    }

    struct Release {
        const Closer& lock;
        const QByteArray& path;
        // Only a holder that gets the lock for itself alone is the last one; it removes the file while no
        // one else can hold it. Anyone waiting on the removed file then finds it gone and starts again.
        ~Release() {
            if (::flock(lock.fd, LOCK_EX | LOCK_NB) == 0)
                ::unlink(path.constData());
        }
    } release{lock, lockPath};
    accessor(url);
}

} // namespace platform
