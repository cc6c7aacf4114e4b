#include "cloud_drive.h"

#include "errors.h"
#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/xattr.h>

namespace platform {

namespace {

// The attribute's text; an empty optional when it is not set or the file system has none, nothing at all
// when it cannot be read.
std::optional<std::optional<QByteArray>> attribute(const QString& path, const char* name) {
    const QByteArray p = QFile::encodeName(path);
    char buffer[4096];
    const ssize_t n = ::getxattr(p.constData(), name, buffer, sizeof buffer);
    if (n >= 0)
        return std::optional<QByteArray>(QByteArray(buffer, n));
    if (errno == ENODATA || errno == ENOTSUP)
        return std::optional<QByteArray>();
    return std::nullopt;
}

std::optional<bool> flag(const QString& path, const char* name) {
    const auto value = attribute(path, name);
    if (!value)
        return std::nullopt;
    if (!*value)
        return false;
    const QByteArray v = value->value().trimmed().toLower();
    return v == "1" || v == "true" || v == "yes";
}

} // namespace

QString CloudDrive::placeholderPath(const QString& filePath) {
    const QFileInfo info(filePath);
    return info.path() + QStringLiteral("/.") + info.fileName() + QStringLiteral(".icloud");
}

QString DefaultCloudDrive::defaultRoot() {
    return QDir::homePath() + QStringLiteral("/Library/Mobile Documents/com~apple~CloudDocs");
}

DefaultCloudDrive::DefaultCloudDrive(QString root) : root(std::move(root)) {}

bool DefaultCloudDrive::isCloudItem(const QUrl& url) const {
    const QString canonicalRoot = QFileInfo(root).canonicalFilePath();
    if (canonicalRoot.isEmpty())
        return false;
    const QString path = localPath(url);
    if (!entryExists(path) && !entryExists(placeholderPath(path)))
        return false;
    const QString resolved = resolvingSymlinks(path);
    return resolved == canonicalRoot || resolved.startsWith(canonicalRoot + u'/');
}

std::optional<DownloadingStatus> DefaultCloudDrive::downloadingStatus(const QUrl& url) const {
    if (!isCloudItem(url))
        return std::nullopt;
    const QString path = localPath(url);
    if (fileExists(path))
        return DownloadingStatus::current;
    if (entryExists(placeholderPath(path)))
        return DownloadingStatus::notDownloaded;
    return std::nullopt;
}

void DefaultCloudDrive::startDownloading(const QUrl& url) {
    const QString path = localPath(url);
    const QString action = QStringLiteral("Не удалось загрузить «") + lastPathComponent(path) +
                           QStringLiteral("» из iCloud Drive");
    if (!isCloudItem(url))
        throw PlatformError::fromErrno(ENOENT, action);
    if (fileExists(path))
        return;
    const std::lock_guard lock(mutex);
    requested.insert(resolvingSymlinks(path));
}

bool DefaultCloudDrive::isDownloadPending(const QUrl& url) const {
    const QString path = resolvingSymlinks(localPath(url));
    const std::lock_guard lock(mutex);
    if (!requested.contains(path))
        return false;
    if (!fileExists(path))
        return true;
    requested.remove(path);
    return false;
}

std::optional<QString> DefaultCloudDrive::uploadingError(const QUrl& url) const {
    const auto value = attribute(localPath(url), "user.icloud.uploading-error");
    if (!value || !*value || (*value)->isEmpty())
        return std::nullopt;
    return QString::fromUtf8(**value);
}

std::optional<bool> DefaultCloudDrive::isExcludedFromSync(const QUrl& url) const {
    return flag(localPath(url), "user.icloud.excluded-from-sync");
}

std::optional<bool> DefaultCloudDrive::isShared(const QUrl& url) const {
    return flag(localPath(url), "user.icloud.shared");
}

} // namespace platform
