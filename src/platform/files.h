#pragma once

#include <QByteArray>
#include <QString>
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
};

// The direct entries of a folder, hidden ones included.
std::vector<DirectoryEntry> contentsOfDirectory(const QString& path);

// Copies a file to a new path. The copy appears complete or not at all, and never replaces an existing item.
void copyItem(const QString& from, const QString& to);

// Removes a file or an empty folder.
void removeItem(const QString& path);

// Writes a file that appears complete or not at all, replacing what was there (keeping its permissions,
// and through a final symbolic link).
void writeFileAtomically(const QString& path, const QByteArray& data);

QByteArray readFile(const QString& path);

} // namespace platform
