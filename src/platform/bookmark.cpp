/*
 * Turns a folder into bytes that can be stored, and finds the folder again from them. create()
 * writes a tag, the absolute path and the device and inode numbers; resolve() reads them back in
 * the same order and tries three things in turn: the old path with the same identity, a bounded
 * search for that identity, then any directory now standing at the old path. Only the first gives
 * a result that is not stale.
 */
#include "bookmark.h"

#include "errors.h"
#include "files.h"

#include <QDataStream>
#include <QFile>
#include <QFileInfo>
#include <QIODevice>
#include <cerrno>
#include <deque>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr quint32 magic = 0x4f424b31; // "OBK1"

// Both numbers are needed, since an inode number is unique only within its device. A folder copied
// to another file system gets a new identity, so the search cannot find it there.
struct Identity {
    quint64 device = 0;
    quint64 inode = 0;
    bool operator==(const Identity&) const = default;
};

// stat() follows symbolic links, so a link yields the identity of its target. On failure errno is
// left for create() to report.
std::optional<Identity> identityOf(const QByteArray& path) {
    struct stat st {};
    if (::stat(path.constData(), &st) != 0)
        return std::nullopt;
    return Identity{quint64(st.st_dev), quint64(st.st_ino)};
}

// Breadth-first search for a directory with the given identity; symbolic links are not followed.
std::optional<QByteArray> search(const QByteArray& root, const Identity& wanted, int& budget) {
    std::deque<std::pair<QByteArray, int>> queue{{root, 0}};
    while (!queue.empty() && budget > 0) {
        auto [dirPath, depth] = queue.front();
        queue.pop_front();
        DIR* dir = ::opendir(dirPath.constData());
        if (!dir)
            continue;
        while (const dirent* e = ::readdir(dir)) {
            // Each entry read costs one, files and the dot entries included, so a huge flat folder
            // is cut short too.
            if (--budget <= 0)
                break;
            const char* name = e->d_name;
            if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
                continue;
            // Some file systems report no type; fstatat() below then decides.
            if (e->d_type != DT_DIR && e->d_type != DT_UNKNOWN)
                continue;
            struct stat st {};
            if (::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(st.st_mode))
                continue;
            const QByteArray child = dirPath + (dirPath.endsWith('/') ? "" : "/") + name;
            if (Identity{quint64(st.st_dev), quint64(st.st_ino)} == wanted) {
                ::closedir(dir);
                return child;
            }
            // The root has depth 0 and folders down to depth 5 are opened, so a match can lie at
            // most six levels below the root.
            if (depth + 1 < Bookmark::searchDepth)
                queue.emplace_back(child, depth + 1);
        }
        ::closedir(dir);
    }
    return std::nullopt;
}

} // namespace

QByteArray Bookmark::create(const QUrl& url) {
    const QString path = QFileInfo(localPath(url)).absoluteFilePath();
    const QByteArray encodedPath = QFile::encodeName(path);
    const auto identity = identityOf(encodedPath);
    if (!identity)
        throw PlatformError::fromErrno(errno, QStringLiteral("Не удалось запомнить папку «") +
                                                  lastPathComponent(path) + QStringLiteral("»"));
    QByteArray data;
    QDataStream out(&data, QIODevice::WriteOnly);
    out.setVersion(QDataStream::Qt_6_0);
    out << magic << encodedPath << identity->device << identity->inode;
    return data;
}

Bookmark::Resolution Bookmark::resolve(const QByteArray& data, const QStringList& searchRoots) {
    QDataStream in(data);
    in.setVersion(QDataStream::Qt_6_0);
    quint32 tag = 0;
    QByteArray path;
    Identity identity;
    in >> tag >> path >> identity.device >> identity.inode;
    // Trailing bytes are refused as well as missing ones, so a change of format needs a new tag.
    if (in.status() != QDataStream::Ok || tag != magic || !path.startsWith('/') || !in.atEnd())
        throw PlatformError(QStringLiteral("Сохранённая ссылка на папку повреждена."), EINVAL);

    const auto current = identityOf(path);
    if (current && *current == identity)
        return {QUrl::fromLocalFile(QFile::decodeName(path)), false};

    // One budget serves all roots: what the old parent uses up is no longer there for the roots
    // after it.
    int budget = searchEntryLimit;
    QList<QByteArray> roots{QFile::encodeName(QFileInfo(QFile::decodeName(path)).path())};
    for (const QString& root : searchRoots)
        roots << QFile::encodeName(root);
    for (const QByteArray& root : roots) {
        if (const auto found = search(root, identity, budget))
            return {QUrl::fromLocalFile(QFile::decodeName(*found)), true};
    }

    // The folder itself is gone; one that took its place is taken, as the user would expect.
    struct stat st {};
    if (::stat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode))
        return {QUrl::fromLocalFile(QFile::decodeName(path)), true};
    throw PlatformError::fromErrno(ENOENT, QStringLiteral("Не удалось найти папку «") +
                                               lastPathComponent(QFile::decodeName(path)) +
                                               QStringLiteral("»"));
}

} // namespace platform
