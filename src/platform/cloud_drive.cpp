/*
 * Answers questions about cloud files from folder paths and what lies on disk, without talking to
 * a sync client. areas() is the centre: it works out the current client and root folders, and
 * place(), isCloudItem() and isExcludedFromSync() each judge by the copy it returns. A download
 * request is just a remembered path, added by startDownloading() and dropped by
 * isDownloadPending() once the file is there. One mutex guards the cached client, the chosen root
 * and the requests; it is not recursive, so areas() must not be called while it is held.
 */
#include "cloud_drive.h"

#include "errors.h"
#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <sys/stat.h>

namespace platform {

namespace {

struct PlaceholderForm {
    QLatin1String suffix;
    bool hidden; // iCloud hides its stand-in with a leading "."
};
// Read in both directions, by placeholderPaths() to build names and by placeholderFileName() to
// take them apart, so a new form needs an entry here alone.
const PlaceholderForm placeholderForms[] = {
    {QLatin1String(".icloud"), true},
    {QLatin1String(".nextcloud"), false},
    {QLatin1String(".owncloud"), false},
};

// What tells that a configuration file changed: its identity, size and time of change, or its absence.
QStringList fileStates(const QStringList& paths) {
    QStringList states;
    for (const QString& path : paths) {
        struct stat st {};
        if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
            states << QString();
            continue;
        }
        states << QStringLiteral("%1:%2:%3.%4")
                      .arg(quint64(st.st_ino))
                      .arg(qint64(st.st_size))
                      .arg(qint64(st.st_mtim.tv_sec))
                      .arg(qint64(st.st_mtim.tv_nsec));
    }
    return states;
}

std::optional<QString> existingFolder(const QString& path) {
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir())
        return std::nullopt;
    // The canonical path has its links resolved, as the item paths compared with it do.
    return info.canonicalFilePath();
}

} // namespace

CloudNames cloudNames(const std::optional<CloudPlace>& place) {
    if (!place)
        return {QStringLiteral("Облако"), QStringLiteral("в облаке"), QStringLiteral("из облака"),
                QStringLiteral("в облаке"), QStringLiteral("синхронизации")};
    // For names that stay the same in every case, so prepositions are simply put in front.
    const auto named = [](const QString& name) {
        return CloudNames{name, QStringLiteral("в ") + name, QStringLiteral("из ") + name, name, name};
    };
    switch (place->provider) {
    case CloudProvider::nextcloud:
        return named(QStringLiteral("Nextcloud"));
    case CloudProvider::owncloud:
        return named(QStringLiteral("ownCloud"));
    case CloudProvider::dropbox:
        return named(QStringLiteral("Dropbox"));
    case CloudProvider::yandexDisk:
        return {QStringLiteral("Яндекс Диск"), QStringLiteral("на Яндекс Диске"),
                QStringLiteral("с Яндекс Диска"), QStringLiteral("Яндекс Диска"),
                QStringLiteral("Яндекс Диска")};
    // A folder chosen by the user has no product name; its own name is used below.
    case CloudProvider::chosenFolder:
        break;
    }
    const QString name = lastPathComponent(place->root);
    const QString quoted = QStringLiteral("«") + name + QStringLiteral("»");
    return {name, QStringLiteral("в ") + quoted, QStringLiteral("из ") + quoted,
            QStringLiteral("в ") + quoted, QStringLiteral("синхронизации")};
}

QStringList CloudDrive::placeholderPaths(const QString& filePath) {
    const QFileInfo info(filePath);
    QStringList paths;
    for (const PlaceholderForm& form : placeholderForms)
        paths << info.path() + u'/' + (form.hidden ? QStringLiteral(".") : QString()) + info.fileName() +
                     form.suffix;
    return paths;
}

std::optional<QString> CloudDrive::placeholderFileName(const QString& entryName) {
    // Asked of every entry of a listing, so no copy is made until one matches.
    for (const PlaceholderForm& form : placeholderForms) {
        // The leading dot must be there exactly when the form is hidden: ".A.png.icloud" passes
        // and becomes "A.png", while "A.png.icloud" and ".A.png.nextcloud" are passed over.
        if (entryName.startsWith(u'.') != form.hidden ||
            !entryName.endsWith(form.suffix, Qt::CaseInsensitive))
            continue;
        const QStringView file = QStringView(entryName).chopped(form.suffix.size());
        if (file.endsWith(u".png", Qt::CaseInsensitive))
            return file.mid(form.hidden ? 1 : 0).toString();
    }
    return std::nullopt;
}

DefaultCloudDrive::DefaultCloudDrive(SyncClientLocations locations) : locations(std::move(locations)) {}

// `locations` stays empty here, so areas() reads no configuration and checks just this one folder.
DefaultCloudDrive::DefaultCloudDrive(CloudProvider provider, const QString& root)
    : known(SyncClient{provider, {root}, {}, {}}) {}

DefaultCloudDrive::Areas DefaultCloudDrive::areas() const {
    const std::lock_guard lock(mutex);
    Areas result;
    if (locations) {
        // The state is taken before the configuration is read. If a file changes during the
        // reading, the stored state is already out of date and the next call reads again; taken
        // afterwards, it would hide that change.
        const QStringList state = fileStates(locations->files());
        // `configurationState` is empty at first, so the first call reads the configuration even
        // when no file exists. Finding no client is remembered too.
        if (configurationState != state) {
            found = findSyncClient(*locations);
            configurationState = state;
        }
        result.client = found;
    } else if (known) {
        // Known beforehand: it counts while its folder is there.
        result.client = known;
        // The list is rebuilt on each call from the folders that exist now, so an unmounted folder
        // drops out and counts again when it returns.
        result.client->folders.clear();
        for (const QString& folder : known->folders) {
            if (const auto existing = existingFolder(folder))
                result.client->folders << *existing;
        }
        if (result.client->folders.isEmpty())
            result.client.reset();
    }
    if (result.client)
        result.roots = result.client->folders;
    // The chosen root goes last because place() takes the first root. It may repeat a client's
    // folder, which does not change what rootHolding() finds.
    if (chosen) {
        if (const auto existing = existingFolder(*chosen))
            result.roots << *existing;
    }
    return result;
}

std::optional<QString> DefaultCloudDrive::rootHolding(const Areas& areas, const QString& path) {
    for (const QString& root : areas.roots) {
        if (isInsideFolder(path, root))
            return root;
    }
    return std::nullopt;
}

std::optional<CloudPlace> DefaultCloudDrive::place() const {
    // Provider and root come from one call, so a configuration change in between cannot pair one
    // client with another's folder.
    const Areas now = areas();
    if (now.roots.isEmpty())
        return std::nullopt;
    return CloudPlace{now.client ? now.client->provider : CloudProvider::chosenFolder, now.roots.first()};
}

void DefaultCloudDrive::setChosenRoot(const std::optional<QString>& folder) {
    const std::lock_guard lock(mutex);
    // Existence is not checked here but on each areas() call, so a folder that is missing now
    // counts as soon as it appears.
    chosen = folder;
}

std::optional<QString> DefaultCloudDrive::chosenRoot() const {
    const std::lock_guard lock(mutex);
    return chosen;
}

bool DefaultCloudDrive::isCloudItem(const QUrl& url) const {
    const QString path = localPath(url);
    // An item kept only online has no entry of its own name, so a placeholder is enough for it to
    // count.
    if (!entryExists(path)) {
        const QStringList placeholders = placeholderPaths(path);
        if (std::none_of(placeholders.begin(), placeholders.end(), entryExists))
            return false;
    }
    return rootHolding(areas(), resolvingSymlinks(path)).has_value();
}

std::optional<DownloadingStatus> DefaultCloudDrive::downloadingStatus(const QUrl& url) const {
    if (!isCloudItem(url))
        return std::nullopt;
    const QString path = localPath(url);
    // The real file is asked for first, so a placeholder left beside it does not make it count as
    // not downloaded. `downloaded` is not returned by this class.
    if (fileExists(path))
        return DownloadingStatus::current;
    const QStringList placeholders = placeholderPaths(path);
    if (std::any_of(placeholders.begin(), placeholders.end(), entryExists))
        return DownloadingStatus::notDownloaded;
    return std::nullopt;
}

void DefaultCloudDrive::startDownloading(const QUrl& url) {
    const QString path = localPath(url);
    if (!isCloudItem(url))
        throw PlatformError::fromErrno(ENOENT, QStringLiteral("Не удалось загрузить «") +
                                                   lastPathComponent(path) + QStringLiteral("» ") +
                                                   cloudNames(place()).from);
    if (fileExists(path))
        return;
    // The client brings the file when it is asked for it; the coordinated read waits for it to arrive.
    const std::lock_guard lock(mutex);
    // The key must be formed just as in isDownloadPending(), or the request would not be found
    // again.
    requested.insert(resolvingSymlinks(path));
}

bool DefaultCloudDrive::isDownloadPending(const QUrl& url) const {
    const QString path = resolvingSymlinks(localPath(url));
    const std::lock_guard lock(mutex);
    if (!requested.contains(path))
        return false;
    if (!fileExists(path))
        return true;
    // The request ends with delivery. If the file later goes back online, it is not pending until
    // startDownloading() is called again.
    requested.remove(path);
    return false;
}

std::optional<QString> DefaultCloudDrive::uploadingError(const QUrl&) const {
    return std::nullopt;
}

std::optional<bool> DefaultCloudDrive::isExcludedFromSync(const QUrl& url) const {
    const Areas now = areas();
    const QString path = resolvingSymlinks(localPath(url));
    // Exclusion rules come from a client, so nothing under a merely chosen root is excluded.
    if (!now.client)
        return false;
    for (const QString& folder : now.client->folders) {
        // The first folder holding the path decides; later ones are not asked.
        if (isInsideFolder(path, folder))
            return isExcludedBy(*now.client, folder, path, QFileInfo(path).isDir());
    }
    return false;
}

std::optional<bool> DefaultCloudDrive::isShared(const QUrl&) const {
    // A definite "no" rather than an absent value, so callers do not see the answer as unknown.
    return false;
}

} // namespace platform
