#include "screenshot_storage.h"

#include "coordinated_access.h"
#include "platform/bookmark.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QStandardPaths>
#include <QUuid>
#include <algorithm>
#include <cerrno>

using namespace platform;

namespace {

const QString locationKey = QStringLiteral("location");
const QString cloudFolderKey = QStringLiteral("cloudFolder");

QUrl defaultLocalFolder() {
    return QUrl::fromLocalFile(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation) +
                               QStringLiteral("/Скриншоты/"));
}

bool isData(const QVariant& value) {
    return value.metaType().id() == QMetaType::QByteArray;
}
bool isText(const QVariant& value) {
    return value.metaType().id() == QMetaType::QString;
}

// A sort key whose UTF-16 order is the code-point order of the canonically composed name: surrogates
// (D800–DFFF) are lifted above E000–FFFF, which UTF-16 order would put after them.
QString sortKey(const QString& name) {
    QString key = name.normalized(QString::NormalizationForm_C);
    for (QChar& c : key) {
        const char16_t u = c.unicode();
        if (u >= 0xD800)
            c = QChar(char16_t(u >= 0xE000 ? u - 0x800 : u + 0x2000));
    }
    return key;
}

} // namespace

ScreenshotStorage::ScreenshotStorage(std::shared_ptr<UserDefaults> defaults, std::optional<QUrl> localFolder,
                                     std::optional<QUrl> cloudRoot, CloudItemTest isCloudItem,
                                     std::shared_ptr<CloudDrive> cloud)
    : defaults(defaults ? std::move(defaults) : std::make_shared<UserDefaults>()),
      localFolderUrl(localFolder ? *localFolder : defaultLocalFolder()),
      cloudRootUrl(cloudRoot ? *cloudRoot : QUrl::fromLocalFile(DefaultCloudDrive::defaultRoot() + u'/')),
      cloud(cloud ? std::move(cloud) : std::make_shared<DefaultCloudDrive>(localPath(cloudRootUrl))),
      isCloudItem(isCloudItem ? std::move(isCloudItem)
                              : CloudItemTest([drive = this->cloud](const QUrl& url) {
                                    return drive->isCloudItem(url);
                                })) {}

QVariantMap ScreenshotStorage::record() const {
    return defaults->dictionary(key).value_or(QVariantMap());
}

void ScreenshotStorage::writeRecord(const QVariantMap& record) {
    defaults->setObject(record, key);
}

bool ScreenshotStorage::needsSetup() const {
    return !record().contains(locationKey);
}

StorageLocation ScreenshotStorage::location() const {
    const QVariant value = record().value(locationKey);
    return isText(value) && value.toString() == QLatin1String("iCloud") ? StorageLocation::iCloud
                                                                        : StorageLocation::local;
}

std::optional<QUrl> ScreenshotStorage::suggestedCloudRoot() const {
    if (isCloudItem(cloudRootUrl))
        return cloudRootUrl;
    return std::nullopt;
}

void ScreenshotStorage::selectLocal() {
    QVariantMap r = record();
    r.insert(locationKey, rawValue(StorageLocation::local));
    writeRecord(r);
}

void ScreenshotStorage::selectCloud(const QUrl& picked) {
    const QString resolved = resolvingSymlinks(localPath(picked));
    if (!isCloudItem(QUrl::fromLocalFile(resolved)))
        throw OmbrixError(QStringLiteral("Выберите папку в iCloud Drive в боковом меню Finder."));
    checkCloudFolder(QUrl::fromLocalFile(resolved));

    const QString target = lastPathComponent(resolved) == QLatin1String("Ombrix")
                               ? resolved
                               : resolved + QStringLiteral("/Ombrix");
    if (!fileExists(target)) {
        try {
            createDirectory(target, false);
        } catch (const PlatformError&) {
            // Someone else may have made it meanwhile; that is as good as our own.
            if (!fileExists(target))
                throw;
        }
    }
    checkCloudFolder(QUrl::fromLocalFile(target));
    const QByteArray bookmark = Bookmark::create(QUrl::fromLocalFile(target));
    writeRecord({{locationKey, rawValue(StorageLocation::iCloud)}, {cloudFolderKey, bookmark}});
}

void ScreenshotStorage::checkCloudFolder(const QUrl& folder) const {
    const ResourceValues values = resourceValues(localPath(folder));
    const std::optional<bool> excluded = cloud->isExcludedFromSync(folder);
    const std::optional<bool> shared = cloud->isShared(folder);
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(localPath(folder)).path());
    const bool inCloud = isCloudItem(folder) || isCloudItem(parent);
    if (!values.isDirectory || values.isSymbolicLink || excluded.value_or(false) || !inCloud)
        throw OmbrixError(QStringLiteral("Папка iCloud Drive недоступна. Проверьте iCloud в Finder или "
                                         "выберите хранилище в меню Ombrix."));
    if (shared.value_or(false))
        throw OmbrixError(QStringLiteral("К этой папке уже открыт общий доступ. Выберите личную папку, чтобы "
                                         "делиться каждым снимком отдельно."));
}

QUrl ScreenshotStorage::savedCloudFolder() {
    const QVariant stored = record().value(cloudFolderKey);
    if (!isData(stored))
        throw OmbrixError(QStringLiteral("Выберите папку iCloud Drive заново."));
    const Bookmark::Resolution resolution =
        Bookmark::resolve(stored.toByteArray(), {localPath(cloudRootUrl)});
    checkCloudFolder(resolution.url);
    if (resolution.stale) {
        const QByteArray fresh = Bookmark::create(resolution.url);
        QVariantMap r = record();
        r.insert(cloudFolderKey, fresh);
        try {
            writeRecord(r);
        } catch (const PlatformError&) {
            // The folder was found all the same, and the old bookmark finds it again next time; only the
            // renewal is not kept, which is no reason to fail the capture or the listing that asked.
        }
    }
    return resolution.url;
}

bool ScreenshotStorage::resumeCloudFolder() {
    if (!record().contains(cloudFolderKey))
        return false;
    savedCloudFolder();
    QVariantMap r = record();
    r.insert(locationKey, rawValue(StorageLocation::iCloud));
    writeRecord(r);
    return true;
}

QUrl ScreenshotStorage::folder(bool createLocal) {
    if (location() == StorageLocation::iCloud)
        return savedCloudFolder();
    if (createLocal)
        createDirectory(localPath(localFolderUrl), true);
    return localFolderUrl;
}

QList<QUrl> ScreenshotStorage::screenshots() {
    const bool inCloud = location() == StorageLocation::iCloud;
    const QUrl folderUrl = inCloud ? savedCloudFolder() : localFolderUrl;
    const QString folderPath = localPath(folderUrl);
    if (!fileExists(folderPath))
        return {};

    QSet<QString> names;
    for (const DirectoryEntry& entry : contentsOfDirectory(folderPath)) {
        if (!entry.isDirectory || !entry.isSymbolicLink || *entry.isDirectory || *entry.isSymbolicLink)
            continue;
        const QString& name = entry.name;
        if (inCloud && name.startsWith(u'.') && name.toLower().endsWith(QLatin1String(".png.icloud"))) {
            names.insert(name.mid(1, name.size() - 1 - 7));
            continue;
        }
        if (name.startsWith(u'.'))
            continue;
        const qsizetype dot = name.lastIndexOf(u'.');
        if (dot > 0 && name.mid(dot + 1).toLower() == QLatin1String("png"))
            names.insert(name);
    }

    struct Item {
        QString key;
        QString name;
    };
    std::vector<Item> items;
    items.reserve(size_t(names.size()));
    for (const QString& name : names)
        items.push_back({sortKey(name), name});
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return b.key < a.key; });

    const QString base = folderPath.endsWith(u'/') ? folderPath : folderPath + u'/';
    QList<QUrl> result;
    result.reserve(qsizetype(items.size()));
    for (const Item& item : items)
        result.append(QUrl::fromLocalFile(base + item.name));
    return result;
}

QString ScreenshotStorage::captureName(const QDateTime& now) {
    const QString stamp = QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    const QString tag = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().left(8);
    return QStringLiteral("Ombrix ") + stamp + u'-' + tag + QStringLiteral(".png");
}

QUrl ScreenshotStorage::saveCapture(const QUrl& source, const QUrl& folder) {
    const QUrl destination = appendingPathComponent(folder, captureName(QDateTime::currentDateTime()));
    coordinatedWrite(destination, false,
                     [&](const QUrl& url) { copyItem(localPath(source), localPath(url)); });
    return destination;
}

void ScreenshotStorage::coordinatedWrite(const QUrl& target, bool replacing,
                                         const std::function<void(const QUrl&)>& body) {
    FileCoordinator coordinator;
    coordinatedWrite(target, replacing, body, coordinator);
}

void ScreenshotStorage::coordinatedWrite(const QUrl& target, bool replacing,
                                         const std::function<void(const QUrl&)>& body,
                                         FileCoordinator& coordinator) {
    const auto options =
        replacing ? FileCoordinator::WritingOptions::forReplacing : FileCoordinator::WritingOptions::none;
    accessOnce([&](const auto& accessor) { coordinator.coordinateWriting(target, options, accessor); }, body,
               QStringLiteral("macOS прервала сохранение снимка."));
}
