#pragma once

#include <QString>
#include <QStringList>
#include <optional>

namespace platform {

// Who keeps the cloud folder: a sync client found in its own configuration, or a folder the user chose.
enum class CloudProvider { nextcloud, owncloud, yandexDisk, dropbox, chosenFolder };

// What a sync client's configuration says about its local folders.
struct SyncClient {
    CloudProvider provider = CloudProvider::chosenFolder;
    // The existing local sync folders with symbolic links resolved, in the order the client lists them.
    QStringList folders;
    // Nextcloud and ownCloud: the patterns of the client's exclusion list.
    QStringList exclusionPatterns;
    // Yandex Disk: the excluded folders, as absolute paths with symbolic links resolved.
    QStringList excludedFolders;
};

// Where the clients keep their configuration: the user's configuration folder ($XDG_CONFIG_HOME) and home.
struct SyncClientLocations {
    QString configHome;
    QString home;

    static SyncClientLocations user();
    // Every file whose change may change what `findSyncClient` finds.
    QStringList files() const;
};

// The first client, in the order Nextcloud, ownCloud, Yandex Disk, Dropbox, whose configuration names at
// least one existing folder. Unreadable or malformed configuration counts as none.
std::optional<SyncClient> findSyncClient(const SyncClientLocations& locations);

// Whether the client leaves out the item at `path`, which lies in its sync folder `folder` (both with
// symbolic links resolved).
bool isExcludedBy(const SyncClient& client, const QString& folder, const QString& path, bool isDirectory);

} // namespace platform
