#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <optional>
#include <vector>

// File-system operations the program needs, on local paths, failing with PlatformError.
namespace platform {

inline QString localPath(const QUrl& url) {
    return url.toLocalFile();
}
inline QUrl fileUrl(const QString& path) {
    return QUrl::fromLocalFile(path);
}
// The folder URL with one more path component.
QUrl appendingPathComponent(const QUrl& folder, const QString& name);
QString lastPathComponent(const QString& path);

struct ResourceValues {
    bool isDirectory = false;
    bool isSymbolicLink = false;
};

// The item's own values (a symbolic link is not followed).
ResourceValues resourceValues(const QString& path);

// True when something exists at the path, following a final symbolic link.
bool fileExists(const QString& path);
// True when an entry exists at the path, even a dangling symbolic link.
bool entryExists(const QString& path);

// True when `path` is `folder` or lies below it (plain paths, compared as they are).
bool isInsideFolder(const QString& path, const QString& folder);

// The path with every symbolic link resolved; a missing last component is kept as it is.
QString resolvingSymlinks(const QString& path);

// Creates one directory, or with `intermediates` every missing one (an existing folder is then no error).
void createDirectory(const QString& path, bool intermediates);

struct DirectoryEntry {
    QString name;
    // Absent when the values could not be read, or the name cannot be addressed through a QString.
    std::optional<bool> isDirectory;
    std::optional<bool> isSymbolicLink;
    // Neither a folder nor a link nor a FIFO, device or socket.
    std::optional<bool> isRegularFile;
};

// The direct entries of a folder, hidden ones included.
std::vector<DirectoryEntry> contentsOfDirectory(const QString& path);

// Whether the name is that of the hidden temporary file our writes make beside a PNG before it takes the
// PNG's name: "." + the PNG's name + "." + six letters or digits.
bool isPendingFileName(const QString& name);

// Removes the hidden temporaries among `names` in `folder` that a write which died left behind: our own
// regular files, at least `minimumAge` old, that no running write holds. Anything else is left alone, and
// a failure to remove one is not reported.
void removeStaleTemporaries(const QString& folder, const QStringList& names, int minimumAgeSeconds);
// The same for every such temporary in the folder.
void removeStaleTemporaries(const QString& folder, int minimumAgeSeconds);
// How old a temporary must be before a clean-up of a folder that others may be writing takes it: longer
// than the moment between a write creating it and holding it.
constexpr int staleTemporaryAgeSeconds = 10;

// Copies a file to a new path. The copy appears complete or not at all, and never replaces an existing item.
void copyItem(const QString& from, const QString& to);

// Removes a file or an empty folder.
void removeItem(const QString& path);

// Writes a file that appears complete or not at all, replacing what was there (keeping its permissions,
// and through a final symbolic link).
void writeFileAtomically(const QString& path, const QByteArray& data);

// Reads a regular file whole; anything else named like one is refused without waiting on it, and so is a
// file larger than `maxBytes` (when given).
QByteArray readFile(const QString& path, qint64 maxBytes = -1);

} // namespace platform
