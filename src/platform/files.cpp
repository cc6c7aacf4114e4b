#include "files.h"

#include "errors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

QByteArray encoded(const QString& path) {
    return QFile::encodeName(path);
}

QString quotedName(const QString& path) {
    return QStringLiteral("«") + lastPathComponent(path) + QStringLiteral("»");
}

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        data += n;
        size -= size_t(n);
    }
    return true;
}

// Reads the file to its end, handing each chunk to `sink` (which returns false on its own failure, with errno
// set); returns 0 or the errno of the failure.
template <typename Sink> int readChunks(int fd, Sink&& sink) {
    char buffer[1 << 16];
    while (true) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (!sink(buffer, size_t(n)))
            return errno;
    }
}

// Opens a file for reading only when it is a regular file. Anything else named like one (a FIFO, a device, a
// socket) is refused before it is opened, since opening it could block or act; the check is repeated on
// what was opened, and the open itself never waits.
int openRegularFile(const QString& path, const QString& action) {
    const QByteArray p = encoded(path);
    struct stat st {};
    if (::stat(p.constData(), &st) != 0)
        throw PlatformError::fromErrno(errno, action);
    if (S_ISDIR(st.st_mode))
        throw PlatformError::fromErrno(EISDIR, action);
    const auto notRegular = [&] {
        return PlatformError(action + QStringLiteral(": это не обычный файл."), EINVAL);
    };
    if (!S_ISREG(st.st_mode))
        throw notRegular();
    const int fd = ::open(p.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, action);
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        throw notRegular();
    }
    return fd;
}

// A hidden temporary file beside the target that takes the target's name only once it is complete, so no
// reader ever sees half a file; dropped unless committed.
class PendingFile {
public:
    PendingFile(const QString& target, const QString& action)
        : target(encoded(QFileInfo(target).absoluteFilePath())), action(action) {
        const QFileInfo info(target);
        path =
            encoded(info.absolutePath() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".XXXXXX"));
        fd = ::mkostemp(path.data(), O_CLOEXEC);
        if (fd < 0)
            throw PlatformError::fromErrno(errno, action);
        // Held until the file has its name or is gone: a temporary that nobody holds was left by a write
        // that died, and may be removed (removeStaleTemporaries).
        ::flock(fd, LOCK_EX);
        const mode_t mask = ::umask(0);
        ::umask(mask);
        if (::fchmod(fd, 0666 & ~mask) != 0)
            throw PlatformError::fromErrno(errno, action);
    }
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;
    ~PendingFile() {
        if (fd >= 0)
            ::close(fd);
        if (!committed)
            ::unlink(path.constData());
    }

    // Without `replace`, an existing item at the target is an error and stays as it is.
    void commit(bool replace) {
        if (::fsync(fd) != 0)
            throw PlatformError::fromErrno(errno, action);
        // Renamed while still held, so that no clean-up takes the finished file for a dead one.
        if (replace) {
            if (::rename(path.constData(), target.constData()) != 0)
                throw PlatformError::fromErrno(errno, action);
        } else if (::renameat2(AT_FDCWD, path.constData(), AT_FDCWD, target.constData(), RENAME_NOREPLACE) !=
                   0) {
            // File systems without an exclusive rename still have hard links, which never replace either.
            if ((errno != EINVAL && errno != ENOSYS) || ::link(path.constData(), target.constData()) != 0)
                throw PlatformError::fromErrno(errno, action);
            ::unlink(path.constData());
        }
        committed = true;
        // Its contents reached the disk with fsync, so closing has nothing left to report.
        ::close(fd);
        fd = -1;
        // The new name reaches the disk only with the folder; the file itself is already whole either way.
        const int folder = ::open(encoded(QFileInfo(QFile::decodeName(target)).absolutePath()).constData(),
                                  O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (folder >= 0) {
            ::fsync(folder);
            ::close(folder);
        }
    }

    int fd = -1;

private:
    QByteArray target;
    QByteArray path;
    QString action;
    bool committed = false;
};

} // namespace

QUrl appendingPathComponent(const QUrl& folder, const QString& name) {
    QString base = folder.toLocalFile();
    if (!base.endsWith(u'/'))
        base += u'/';
    return QUrl::fromLocalFile(base + name);
}

QString lastPathComponent(const QString& path) {
    QString p = path;
    while (p.size() > 1 && p.endsWith(u'/'))
        p.chop(1);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash < 0 ? p : p.mid(slash + 1);
}

ResourceValues resourceValues(const QString& path) {
    struct stat st {};
    if (::lstat(encoded(path).constData(), &st) != 0)
        throw PlatformError::fromErrno(errno,
                                       QStringLiteral("Не удалось получить сведения о ") + quotedName(path));
    return {S_ISDIR(st.st_mode), S_ISLNK(st.st_mode)};
}

bool fileExists(const QString& path) {
    struct stat st {};
    return ::stat(encoded(path).constData(), &st) == 0;
}

bool entryExists(const QString& path) {
    struct stat st {};
    return ::lstat(encoded(path).constData(), &st) == 0;
}

bool isInsideFolder(const QString& path, const QString& folder) {
    return path == folder || path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
}

QString resolvingSymlinks(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
    const QString parent = QFileInfo(info.absolutePath()).canonicalFilePath();
    if (parent.isEmpty())
        return QDir::cleanPath(info.absoluteFilePath());
    return parent == QStringLiteral("/") ? parent + info.fileName() : parent + u'/' + info.fileName();
}

void createDirectory(const QString& path, bool intermediates) {
    const QString action = QStringLiteral("Не удалось создать папку ") + quotedName(path);
    if (!intermediates) {
        if (::mkdir(encoded(path).constData(), 0777) != 0)
            throw PlatformError::fromErrno(errno, action);
        return;
    }
    const QString clean = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    qsizetype from = 1;
    while (true) {
        const qsizetype slash = clean.indexOf(u'/', from);
        const QString prefix = slash < 0 ? clean : clean.left(slash);
        if (::mkdir(encoded(prefix).constData(), 0777) != 0) {
            const int err = errno;
            struct stat st {};
            if (err != EEXIST || ::stat(encoded(prefix).constData(), &st) != 0)
                throw PlatformError::fromErrno(err, action);
            if (!S_ISDIR(st.st_mode))
                throw PlatformError::fromErrno(ENOTDIR, action);
        }
        if (slash < 0)
            return;
        from = slash + 1;
    }
}

std::vector<DirectoryEntry> contentsOfDirectory(const QString& path) {
    const QByteArray dirPath = encoded(path);
    DIR* dir = ::opendir(dirPath.constData());
    if (!dir)
        throw PlatformError::fromErrno(errno,
                                       QStringLiteral("Не удалось прочитать папку ") + quotedName(path));
    const int dirFd = ::dirfd(dir);
    std::vector<DirectoryEntry> entries;
    errno = 0;
    while (const dirent* e = ::readdir(dir)) {
        const char* raw = e->d_name;
        if (raw[0] == '.' && (raw[1] == 0 || (raw[1] == '.' && raw[2] == 0)))
            continue;
        DirectoryEntry entry;
        entry.name = QFile::decodeName(raw);
        // A name that does not survive the round trip (not valid in the file-name encoding) would address
        // another file or none, so its values stay unknown. ASCII always survives.
        bool ascii = true;
        for (const char* c = raw; *c && ascii; ++c)
            ascii = (unsigned char)*c < 0x80;
        if (ascii || QFile::encodeName(entry.name) == raw) {
            if (e->d_type != DT_UNKNOWN) {
                entry.isDirectory = e->d_type == DT_DIR;
                entry.isSymbolicLink = e->d_type == DT_LNK;
                entry.isRegularFile = e->d_type == DT_REG;
            } else {
                struct stat st {};
                if (::fstatat(dirFd, raw, &st, AT_SYMLINK_NOFOLLOW) == 0) {
                    entry.isDirectory = S_ISDIR(st.st_mode);
                    entry.isSymbolicLink = S_ISLNK(st.st_mode);
                    entry.isRegularFile = S_ISREG(st.st_mode);
                }
            }
        }
        entries.push_back(std::move(entry));
        errno = 0;
    }
    const int err = errno;
    ::closedir(dir);
    if (err != 0)
        throw PlatformError::fromErrno(err, QStringLiteral("Не удалось прочитать папку ") + quotedName(path));
    return entries;
}

bool isPendingFileName(const QString& name) {
    static const QRegularExpression pattern(QStringLiteral("^\\..+\\.png\\.[A-Za-z0-9]{6}$"),
                                            QRegularExpression::CaseInsensitiveOption);
    // A sync client's placeholder (".Name.png.icloud") has the same shape and is not ours.
    return name.startsWith(u'.') && pattern.match(name).hasMatch() &&
           !name.endsWith(QLatin1String(".icloud"), Qt::CaseInsensitive);
}

void removeStaleTemporaries(const QString& folder, const QStringList& names, int minimumAgeSeconds) {
    const Fd dir(::open(encoded(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.fd < 0)
        return;
    const time_t now = ::time(nullptr);
    for (const QString& name : names) {
        if (!isPendingFileName(name))
            continue;
        const QByteArray raw = encoded(name);
        struct stat named {};
        if (::fstatat(dir.fd, raw.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode) ||
            named.st_uid != ::geteuid() || now - named.st_mtime < minimumAgeSeconds)
            continue;
        const Fd file(::openat(dir.fd, raw.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
        struct stat held {};
        if (file.fd < 0 || ::fstat(file.fd, &held) != 0 || held.st_ino != named.st_ino ||
            held.st_dev != named.st_dev)
            continue;
        // A running write holds its temporary until it has renamed it; one nobody holds is dead.
        if (::flock(file.fd, LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(dir.fd, raw.constData(), 0);
    }
}

void removeStaleTemporaries(const QString& folder, int minimumAgeSeconds) {
    QStringList names;
    try {
        for (const DirectoryEntry& entry : contentsOfDirectory(folder)) {
            if (isPendingFileName(entry.name))
                names.append(entry.name);
        }
    } catch (const PlatformError&) {
        return;
    }
    removeStaleTemporaries(folder, names, minimumAgeSeconds);
}

void copyItem(const QString& from, const QString& to) {
    const QString action =
        QStringLiteral("Не удалось скопировать ") + quotedName(from) + QStringLiteral(" в ") + quotedName(to);
    const Fd source(openRegularFile(from, action));
    if (entryExists(to))
        throw PlatformError::fromErrno(EEXIST, action);

    PendingFile temp(to, action);
    if (const int err = readChunks(
            source.fd, [&](const char* data, size_t size) { return writeAll(temp.fd, data, size); }))
        throw PlatformError::fromErrno(err, action);
    temp.commit(false);
    removeStaleTemporaries(QFileInfo(to).absolutePath(), staleTemporaryAgeSeconds);
}

void removeItem(const QString& path) {
    if (::remove(encoded(path).constData()) != 0)
        throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось удалить ") + quotedName(path));
}

void writeFileAtomically(const QString& path, const QByteArray& data) {
    // Through a final symbolic link: the link stays, the file it names is replaced.
    const QString target = resolvingSymlinks(path);
    const QString action = QStringLiteral("Не удалось сохранить ") + quotedName(target);
    PendingFile temp(target, action);
    struct stat existing {};
    if (::stat(encoded(target).constData(), &existing) == 0 &&
        ::fchmod(temp.fd, existing.st_mode & 07777) != 0)
        throw PlatformError::fromErrno(errno, action);
    if (!writeAll(temp.fd, data.constData(), size_t(data.size())))
        throw PlatformError::fromErrno(errno, action);
    temp.commit(true);
    removeStaleTemporaries(QFileInfo(target).absolutePath(), staleTemporaryAgeSeconds);
}

QByteArray readFile(const QString& path, qint64 maxBytes) {
    const QString action = QStringLiteral("Не удалось прочитать файл ") + quotedName(path);
    const Fd fd(openRegularFile(path, action));
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0)
        throw PlatformError::fromErrno(errno, action);
    const auto tooLarge = [&] { return PlatformError::fromErrno(EFBIG, action); };
    if (maxBytes >= 0 && st.st_size > maxBytes)
        throw tooLarge();
    QByteArray data;
    data.reserve(qsizetype(st.st_size));
    // The file may grow while it is read.
    bool overrun = false;
    const int err = readChunks(fd.fd, [&](const char* chunk, size_t size) {
        data.append(chunk, qsizetype(size));
        overrun = maxBytes >= 0 && data.size() > maxBytes;
        return !overrun;
    });
    if (overrun)
        throw tooLarge();
    if (err)
        throw PlatformError::fromErrno(err, action);
    return data;
}

} // namespace platform
