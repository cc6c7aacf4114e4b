/*
 * Reads the configuration of four desktop sync clients to learn which local folders they sync and
 * what they leave out. `findSyncClient` tries the clients in a fixed order, hands each
 * configuration path to the parser for its format (INI, key=value lines or JSON) and returns the
 * first client that yields an existing folder. The parsers pass sync folders through
 * `existingFolder`, so the stored paths are canonical, and `isExcludedBy` depends on that because
 * it compares path prefixes as text. Nothing is cached: each search reads the files afresh.
 */
#include "sync_clients.h"

#include "files.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSettings>
#include <algorithm>

namespace platform {

namespace {

// Configuration files are small; anything larger is not one.
constexpr qint64 maximumConfigurationSize = 1 << 20;

// A chosen folder has no client behind it and gets an empty path. With no default case, a compiler
// that warns about unhandled enumerators points here when a provider is added.
QString configurationPath(const SyncClientLocations& at, CloudProvider provider) {
    switch (provider) {
    case CloudProvider::nextcloud:
        return at.configHome + QStringLiteral("/Nextcloud/nextcloud.cfg");
    case CloudProvider::owncloud:
        return at.configHome + QStringLiteral("/ownCloud/owncloud.cfg");
    case CloudProvider::yandexDisk:
        return at.configHome + QStringLiteral("/yandex-disk/config.cfg");
    case CloudProvider::dropbox:
        return at.home + QStringLiteral("/.dropbox/info.json");
    case CloudProvider::chosenFolder:
        break;
    }
    return {};
}

// Nextcloud and ownCloud keep the user's exclusion list beside their settings.
QString exclusionListPath(const SyncClientLocations& at, CloudProvider provider) {
    const QString settings = configurationPath(at, provider);
    // `path()` drops the file name, so ".../Nextcloud/nextcloud.cfg" leads to
    // ".../Nextcloud/sync-exclude.lst".
    return QFileInfo(settings).path() + QStringLiteral("/sync-exclude.lst");
}

// The order is the precedence: with two clients set up, the earlier one is reported.
constexpr CloudProvider clientsInOrder[] = {CloudProvider::nextcloud, CloudProvider::owncloud,
                                            CloudProvider::yandexDisk, CloudProvider::dropbox};

// The size is checked before anything is read into memory. An empty file gives an empty array,
// which callers can tell from the `nullopt` of an unreadable or oversized one.
std::optional<QByteArray> readSmallFile(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > maximumConfigurationSize)
        return std::nullopt;
    return file.readAll();
}

// An existing folder with its symbolic links resolved; nothing for a relative path or a missing folder.
std::optional<QString> existingFolder(const QString& path) {
    if (path.isEmpty() || !QDir::isAbsolutePath(path))
        return std::nullopt;
    const QFileInfo info(path);
    // `isDir` follows symbolic links, so a link to a folder passes here and its target is
    // returned.
    if (!info.isDir())
        return std::nullopt;
    return info.canonicalFilePath();
}

// `canonicalFilePath` is empty for a path that does not exist; the cleaned text then stands in, so
// an excluded folder that is missing now is still kept.
QString resolvedOrClean(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

// Group names arrive as text, where "10" sorts before "2"; comparing them as numbers puts 2 first.
// A name that is not a number counts as 0.
QStringList numericallySorted(QStringList keys) {
    std::sort(keys.begin(), keys.end(),
              [](const QString& a, const QString& b) { return a.toLongLong() < b.toLongLong(); });
    return keys;
}

// Nextcloud and ownCloud: "[Accounts]" with "<account>\<group>\<folder>\localPath=" per sync folder; folders
// with virtual files and several-folder set-ups have groups of their own.
QStringList accountFolders(const QString& file) {
    // `QSettings` opens the file by itself, bypassing `readSmallFile`, so the size limit is
    // applied here first.
    if (!QFileInfo(file).isFile() || QFileInfo(file).size() > maximumConfigurationSize)
        return {};
    QSettings settings(file, QSettings::IniFormat);
    if (settings.status() != QSettings::NoError)
        return {};
    QStringList folders;
    settings.beginGroup(QStringLiteral("Accounts"));
    for (const QString& account : numericallySorted(settings.childGroups())) {
        for (const QString& group : {QStringLiteral("Folders"), QStringLiteral("FoldersWithPlaceholders"),
                                     QStringLiteral("Multifolders")}) {
            // `QSettings` shows the backslashes of INI keys as "/", so `0\Folders\1\localPath` is
            // reached as group "0/Folders" and key "1/localPath". A group that is absent has no
            // children and adds nothing. Each `beginGroup` needs its `endGroup`, or the next group
            // would be looked up inside this one.
            settings.beginGroup(account + u'/' + group);
            for (const QString& id : numericallySorted(settings.childGroups())) {
                if (const auto folder =
                        existingFolder(settings.value(id + QStringLiteral("/localPath")).toString()))
                    folders << *folder;
            }
            settings.endGroup();
        }
    }
    // Entries that resolve to the same real folder collapse into the first, which keeps the order.
    folders.removeDuplicates();
    return folders;
}

// One pattern a line; "#" starts a comment, a leading "]" only marks what the client may delete.
QStringList exclusionPatterns(const QString& file) {
    QStringList patterns;
    const std::optional<QByteArray> bytes = readSmallFile(file);
    if (!bytes)
        return patterns;
    for (const QByteArray& raw : bytes->split('\n')) {
        QString line = QString::fromUtf8(raw).trimmed();
        // The marker goes before the comment test, so "]#old" is dropped as a comment and a lone
        // "]" as an empty line.
        if (line.startsWith(u']'))
            line.remove(0, 1);
        if (!line.isEmpty() && !line.startsWith(u'#'))
            patterns << line;
    }
    return patterns;
}

// Yandex Disk's daemon: lines of key="value", among them dir= and exclude-dirs= (commas between folders,
// relative to dir unless absolute).
std::optional<SyncClient> yandexDisk(const QString& file) {
    const std::optional<QByteArray> bytes = readSmallFile(file);
    if (!bytes)
        return std::nullopt;
    QString dir;
    QStringList excluded;
    for (const QByteArray& raw : bytes->split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        const qsizetype equals = line.indexOf(u'=');
        // `equals` is -1 without a "=" and 0 with an empty key; neither line holds a setting.
        if (line.startsWith(u'#') || equals <= 0)
            continue;
        const QString key = line.left(equals).trimmed();
        QString value = line.mid(equals + 1).trimmed();
        // The length test keeps a lone quote from counting as both the opening and the closing
        // one.
        if (value.size() >= 2 && value.startsWith(u'"') && value.endsWith(u'"'))
            value = value.mid(1, value.size() - 2);
        if (key == QLatin1String("dir"))
            dir = value;
        else if (key == QLatin1String("exclude-dirs"))
            excluded = value.split(u',', Qt::SkipEmptyParts);
    }
    // Without a dir= line `dir` is still empty, which `existingFolder` refuses, so the client
    // counts as not set up.
    const std::optional<QString> folder = existingFolder(dir);
    if (!folder)
        return std::nullopt;
    SyncClient client{CloudProvider::yandexDisk, {*folder}, {}, {}};
    for (const QString& entry : excluded) {
        const QString path = entry.trimmed();
        // With dir "/home/u/Disk", the entry " Photos" becomes "/home/u/Disk/Photos" before its
        // links are resolved.
        if (!path.isEmpty())
            client.excludedFolders << resolvedOrClean(QDir::isAbsolutePath(path) ? path : dir + u'/' + path);
    }
    return client;
}

// Dropbox: {"personal": {"path": …}, "business": {"path": …}}.
QStringList dropboxFolders(const QString& file) {
    const std::optional<QByteArray> bytes = readSmallFile(file);
    if (!bytes)
        return {};
    // Malformed JSON gives a null document and so an empty object; the lookups below then end in
    // an empty path, which `existingFolder` refuses.
    const QJsonObject info = QJsonDocument::fromJson(*bytes).object();
    QStringList folders;
    for (const char* account : {"personal", "business"}) {
        if (const auto folder =
                existingFolder(info.value(QLatin1String(account)).toObject().value("path").toString()))
            folders << *folder;
    }
    folders.removeDuplicates();
    return folders;
}

// A pattern matches a name, or, when it holds a "/", a path; a leading "/" ties it to the sync folder and a
// trailing one to folders. "*" and "?" stay within one name.
bool matchesPattern(QString pattern, const QStringList& components, bool isDirectory) {
    const bool foldersOnly = pattern.endsWith(u'/');
    if (foldersOnly)
        pattern.chop(1);
    const bool anchored = pattern.startsWith(u'/');
    if (anchored)
        pattern.remove(0, 1);
    // A pattern of slashes alone, such as "/", has nothing left to match and must not exclude
    // everything.
    if (pattern.isEmpty())
        return false;
    const bool byPath = anchored || pattern.contains(u'/');
    // The expression is anchored at both ends: "tmp" matches the name "tmp" but not "tmp2".
    const QRegularExpression expression(QRegularExpression::wildcardToRegularExpression(pattern));
    if (!expression.isValid())
        return false;
    const qsizetype depth = pattern.count(u'/') + 1;
    // Each step of the path is tried as the end of a match, so an item is also excluded when a
    // folder above it matches.
    for (qsizetype i = 0; i < components.size(); ++i) {
        // Only the last component can be something other than a folder; those before it contain
        // the next one.
        if (foldersOnly && i == components.size() - 1 && !isDirectory)
            continue;
        QString candidate;
        if (!byPath) {
            candidate = components[i];
        } else {
            const qsizetype first = anchored ? 0 : i + 1 - depth;
            if (first < 0 || (anchored && i + 1 != depth))
                continue;
            candidate = components.mid(first, i + 1 - first).join(u'/');
        }
        if (expression.match(candidate).hasMatch())
            return true;
    }
    return false;
}

} // namespace

SyncClientLocations SyncClientLocations::user() {
    QString configHome = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative value is ignored, as the XDG base directory specification asks.
    if (configHome.isEmpty() || !QDir::isAbsolutePath(configHome))
        configHome = QDir::homePath() + QStringLiteral("/.config");
    return {configHome, QDir::homePath()};
}

// The paths are listed whether or not the files exist, so a client set up later is covered too.
QStringList SyncClientLocations::files() const {
    QStringList result;
    for (const CloudProvider provider : clientsInOrder) {
        result << configurationPath(*this, provider);
        if (provider == CloudProvider::nextcloud || provider == CloudProvider::owncloud)
            result << exclusionListPath(*this, provider);
    }
    return result;
}

std::optional<SyncClient> findSyncClient(const SyncClientLocations& locations) {
    for (const CloudProvider provider : clientsInOrder) {
        const QString file = configurationPath(locations, provider);
        std::optional<SyncClient> client;
        switch (provider) {
        case CloudProvider::nextcloud:
        case CloudProvider::owncloud:
            // A client without an existing folder leaves `client` empty and the loop moves on to
            // the next. The exclusion list is read only once a folder is found.
            if (QStringList folders = accountFolders(file); !folders.isEmpty())
                client = SyncClient{
                    provider, folders, exclusionPatterns(exclusionListPath(locations, provider)), {}};
            break;
        case CloudProvider::yandexDisk:
            client = yandexDisk(file);
            break;
        case CloudProvider::dropbox:
            if (QStringList folders = dropboxFolders(file); !folders.isEmpty())
                client = SyncClient{provider, folders, {}, {}};
            break;
        case CloudProvider::chosenFolder:
            break;
        }
        if (client)
            return client;
    }
    return std::nullopt;
}

bool isExcludedBy(const SyncClient& client, const QString& folder, const QString& path, bool isDirectory) {
    for (const QString& excluded : client.excludedFolders) {
        if (isInsideFolder(path, excluded))
            return true;
    }
    // The added "/" keeps "/home/u/Cloud2/x" from passing as part of "/home/u/Cloud". The sync
    // folder itself does not match either, so no pattern excludes it.
    if (client.exclusionPatterns.isEmpty() || !path.startsWith(folder + u'/'))
        return false;
    // Patterns see only the part below the sync folder: "/home/u/Cloud/a/b.txt" becomes "a" and
    // "b.txt".
    const QStringList components = path.mid(folder.size() + 1).split(u'/', Qt::SkipEmptyParts);
    return std::any_of(
        client.exclusionPatterns.begin(), client.exclusionPatterns.end(),
        [&](const QString& pattern) { return matchesPattern(pattern, components, isDirectory); });
}

} // namespace platform
