#include "runtime_directory.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

OmbrixError notOurs(const QString& path) {
    return OmbrixError(QStringLiteral("Служебная папка Ombrix «") + path +
                       QStringLiteral("» принадлежит другому пользователю или открыта для других. Удалите "
                                      "её и запустите Ombrix снова."));
}

// Creates the folder and its missing parents, each for us alone; an existing one is no error.
void makeDirectory(const QString& path) {
    const QByteArray encoded = QFile::encodeName(path);
    if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST)
        return;
    int err = errno;
    const QString parent = QFileInfo(path).absolutePath();
    if (err == ENOENT && parent != path) {
        makeDirectory(parent);
        if (::mkdir(encoded.constData(), 0700) == 0 || errno == EEXIST)
            return;
        err = errno;
    }
    throw PlatformError::fromErrno(err, QStringLiteral("Не удалось создать служебную папку «") + path + u'»');
}

} // namespace

QString runtimeDirectoryPath() {
    const QString runtime = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QDir(runtime).exists())
        return QDir::cleanPath(runtime) + QStringLiteral("/ombrix");
    return QDir::tempPath() + QStringLiteral("/ombrix-") + QString::number(::geteuid());
}

QString runtimeDirectory() {
    const QString path = runtimeDirectoryPath();
    ensurePrivateDirectory(path);
    return path;
}

void ensurePrivateDirectory(const QString& path) {
    const QString clean = QDir::cleanPath(QDir(path).absolutePath());
    const QByteArray encoded = QFile::encodeName(clean);
    makeDirectory(clean);
    // Whatever is at the path now, a symbolic link is not followed: the checks hold for what we will use.
    const int fd = ::open(encoded.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw notOurs(clean);
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
                      (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    // Others could only look in: nothing of theirs can be inside, so closing it is enough.
    const bool closed = ours && ((st.st_mode & 0077) == 0 || ::fchmod(fd, 0700) == 0);
    ::close(fd);
    if (!closed)
        throw notOurs(clean);
}

} // namespace platform
