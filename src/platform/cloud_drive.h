#pragma once

#include "sync_clients.h"

#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <mutex>
#include <optional>

namespace platform {

enum class DownloadingStatus { notDownloaded, downloaded, current };

// The cloud's main folder and who keeps it.
struct CloudPlace {
    CloudProvider provider = CloudProvider::chosenFolder;
    QString root; // symbolic links resolved
    bool operator==(const CloudPlace&) const = default;
};

// How the texts name the cloud, in the forms Russian sentences need (the cloud's own name is not declined
// when it is a folder's name, so that one is quoted).
struct CloudNames {
    QString name; // "Nextcloud", "Яндекс Диск": a button, a status prefix
    QString in;   // "в Nextcloud", "на Яндекс Диске"
    QString from; // "из Nextcloud", "с Яндекс Диска"
    QString of;   // after "папка": "Nextcloud", "Яндекс Диска", "в «Облако»"
    QString client; // after "клиент": "Nextcloud", "Яндекс Диска", "синхронизации"
    bool operator==(const CloudNames&) const = default;
};

// No place at all gives the generic names of a cloud.
CloudNames cloudNames(const std::optional<CloudPlace>& place);

// The questions the program asks about items of the cloud drive. Implementations are safe to call from
// any thread.
class CloudDrive {
public:
    virtual ~CloudDrive() = default;

    // The first sync folder of the first sync client found, else the folder the user chose as the cloud's
    // root (while it exists); nothing when neither is there.
    virtual std::optional<CloudPlace> place() const = 0;
    // The folder to take as the cloud's root while no sync client is found; nothing forgets it.
    virtual void setChosenRoot(const std::optional<QString>& folder) = 0;
    virtual std::optional<QString> chosenRoot() const = 0;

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

    // The stand-ins a client leaves for a file kept only online: iCloud's hidden ".Name.png.icloud", and the
    // virtual files "Name.png.nextcloud" and "Name.png.owncloud".
    static QStringList placeholderPaths(const QString& filePath);
    // The file a listed entry stands for when it is a placeholder of a PNG file.
    static std::optional<QString> placeholderFileName(const QString& entryName);
};

// The drive as the folders of the user's sync client, found from the client's own configuration (read again
// whenever it changes), else a root the user chose. A cloud item is anything whose path, symbolic links
// resolved, lies inside one of them. Only what the client's configuration says makes an item excluded from
// sync; nothing here tells of sharing or upload errors.
class DefaultCloudDrive : public CloudDrive {
public:
    explicit DefaultCloudDrive(SyncClientLocations locations = SyncClientLocations::user());
    // A drive whose client is known beforehand: `provider` keeps `root`.
    DefaultCloudDrive(CloudProvider provider, const QString& root);

    std::optional<CloudPlace> place() const override;
    void setChosenRoot(const std::optional<QString>& folder) override;
    std::optional<QString> chosenRoot() const override;

    bool isCloudItem(const QUrl& url) const override;
    std::optional<DownloadingStatus> downloadingStatus(const QUrl& url) const override;
    void startDownloading(const QUrl& url) override;
    bool isDownloadPending(const QUrl& url) const override;
    std::optional<QString> uploadingError(const QUrl& url) const override;
    std::optional<bool> isExcludedFromSync(const QUrl& url) const override;
    std::optional<bool> isShared(const QUrl& url) const override;

private:
    // The client as it stands now, and the cloud's folders: the client's, then the chosen root.
    struct Areas {
        std::optional<SyncClient> client;
        QStringList roots;
    };
    Areas areas() const;
    // The root of `areas` holding `path` (symbolic links resolved), if any.
    static std::optional<QString> rootHolding(const Areas& areas, const QString& path);

    std::optional<SyncClientLocations> locations;
    std::optional<SyncClient> known;
    mutable std::mutex mutex;
    // The client found in `locations`, with the state of the configuration files it was found in.
    mutable std::optional<SyncClient> found;
    mutable std::optional<QStringList> configurationState;
    std::optional<QString> chosen;
    mutable QSet<QString> requested;
};

} // namespace platform
