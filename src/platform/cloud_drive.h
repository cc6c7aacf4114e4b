#pragma once

#include <QSet>
#include <QString>
#include <QUrl>
#include <mutex>
#include <optional>

namespace platform {

enum class DownloadingStatus { notDownloaded, downloaded, current };

// The questions the program asks about items of the cloud drive. Implementations are safe to call from
// any thread.
class CloudDrive {
public:
    virtual ~CloudDrive() = default;

    virtual bool isCloudItem(const QUrl& url) const = 0;
    // Absent when the status cannot be told (not a cloud item, or nothing there).
    virtual std::optional<DownloadingStatus> downloadingStatus(const QUrl& url) const = 0;
    // Asks for the item's contents to be brought here; fails with PlatformError.
    virtual void startDownloading(const QUrl& url) = 0;
    // True while a requested download has not delivered the file yet.
    virtual bool isDownloadPending(const QUrl& url) const = 0;
    virtual std::optional<QString> uploadingError(const QUrl& url) const = 0;
    virtual std::optional<bool> isExcludedFromSync(const QUrl& url) const = 0;
    virtual std::optional<bool> isShared(const QUrl& url) const = 0;

    // The hidden stand-in of a file that is not downloaded: ".Name.png.icloud" beside "Name.png".
    static QString placeholderPath(const QString& filePath);
};

// The drive as a folder below the home folder that a sync agent keeps. Item flags are the extended
// attributes the agent sets ("user.icloud.excluded-from-sync", "user.icloud.shared",
// "user.icloud.uploading-error"); on a file system without them they read as false.
class DefaultCloudDrive : public CloudDrive {
public:
    // The usual root: "Library/Mobile Documents/com~apple~CloudDocs" below the home folder.
    static QString defaultRoot();

    explicit DefaultCloudDrive(QString root = defaultRoot());

    bool isCloudItem(const QUrl& url) const override;
    std::optional<DownloadingStatus> downloadingStatus(const QUrl& url) const override;
    void startDownloading(const QUrl& url) override;
    bool isDownloadPending(const QUrl& url) const override;
    std::optional<QString> uploadingError(const QUrl& url) const override;
    std::optional<bool> isExcludedFromSync(const QUrl& url) const override;
    std::optional<bool> isShared(const QUrl& url) const override;

private:
    QString root;
    mutable std::mutex mutex;
    mutable QSet<QString> requested;
};

} // namespace platform
