/*
 * Keeps the choice between a local and a cloud folder in one settings record, and turns it into
 * the folder for new shots and the list of those already there. Choosing a cloud folder checks it
 * and stores a bookmark; each later use resolves that bookmark and checks the folder again, since
 * its state may have changed in between. The cloud drive holds the chosen root in memory while the
 * settings hold it between runs, so the two are set together. Saving a capture is separate: it is
 * static, takes its folder from the caller and reads no settings.
 */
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

// Both are entries inside the dictionary stored under `key`, not settings of their own.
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
        // U+1F600 is D83D DE00 and its first unit becomes F83D, while U+FF01 becomes F701, so the
        // emoji now sorts after it, as its code point does. The two ranges swap places without
        // overlapping: D800–DFFF moves to F800–FFFF, and E000–FFFF to D800–F7FF.
        if (u >= 0xD800)
            c = QChar(char16_t(u >= 0xE000 ? u - 0x800 : u + 0x2000));
    }
    return key;
}

} // namespace

// Members are initialised in the order the class declares them, so `cloud` has to stay declared
// before `isCloudItem`, whose default captures it. The parameters hide the members and may have
// been moved from; that is why the default test and the body go through `this->`.
ScreenshotStorage::ScreenshotStorage(std::shared_ptr<UserDefaults> defaults, std::optional<QUrl> localFolder,
                                     CloudItemTest isCloudItem, std::shared_ptr<CloudDrive> cloud)
    : defaults(defaults ? std::move(defaults) : std::make_shared<UserDefaults>()),
      localFolderUrl(localFolder ? *localFolder : defaultLocalFolder()),
      cloud(cloud ? std::move(cloud) : std::make_shared<DefaultCloudDrive>()),
      isCloudItem(isCloudItem ? std::move(isCloudItem)
                              : CloudItemTest([drive = this->cloud](const QUrl& url) {
                                    return drive->isCloudItem(url);
                                })) {
    // Hands the root remembered from an earlier run to the drive before anything asks it for its
    // place. A value of another type or an empty text counts as no root.
    if (const QVariant root = this->defaults->object(cloudRootKey);
        isText(root) && !root.toString().isEmpty())
        this->cloud->setChosenRoot(root.toString());
}

QVariantMap ScreenshotStorage::record() const {
    return defaults->dictionary(key).value_or(QVariantMap());
}

// Replaces the whole dictionary. A caller that changes one entry has to start from record() and
// write the rest back with it.
void ScreenshotStorage::writeRecord(const QVariantMap& record) {
    defaults->setObject(record, key);
}

QString ScreenshotStorage::picturesName() const {
    // cleanPath drops the trailing slash first. For "/home/u/Pictures/Скриншоты/" the result is
    // "Pictures"; with the slash left on, dir() would be the screenshot folder itself.
    return QFileInfo(QDir::cleanPath(localFolderUrl.toLocalFile())).dir().dirName();
}

bool ScreenshotStorage::needsSetup() const {
    // Only the presence of the entry counts: an unknown value is no reason to ask again, and
    // location() reads it as local.
    return !record().contains(locationKey);
}

StorageLocation ScreenshotStorage::location() const {
    const QVariant value = record().value(locationKey);
    return isText(value) && value.toString() == QLatin1String("iCloud") ? StorageLocation::iCloud
                                                                        : StorageLocation::local;
}

std::optional<QUrl> ScreenshotStorage::suggestedCloudRoot() const {
    const std::optional<CloudPlace> place = cloud->place();
    // The drive's own root is put to the same test as a picked folder, so a root that selectCloud
    // would refuse is not suggested.
    if (place && isCloudItem(fileUrl(place->root)))
        return fileUrl(place->root);
    return std::nullopt;
}

CloudNames ScreenshotStorage::cloudNames() const {
    return platform::cloudNames(cloud->place());
}

// Changes the location alone. The bookmark of the cloud folder stays in the record, which lets
// resumeCloudFolder go back to it without a new choice.
void ScreenshotStorage::selectLocal() {
    QVariantMap r = record();
    r.insert(locationKey, rawValue(StorageLocation::local));
    writeRecord(r);
}

// With a sync client, or for a folder inside the root chosen before, only the folder is selected.
// Otherwise the pick becomes the root as well: with the root "/home/u/Cloud", picking
// "/home/u/Cloud/Work" keeps it, while "/mnt/Sync" replaces it. Symlinks are resolved first so
// that the comparison with the root works on the real path.
void ScreenshotStorage::selectCloud(const QUrl& picked) {
    const QString resolved = resolvingSymlinks(localPath(picked));
    const std::optional<CloudPlace> place = cloud->place();
    const bool withoutClient = !place || place->provider == CloudProvider::chosenFolder;
    if (!withoutClient || (place && isInsideFolder(resolved, place->root))) {
        selectCloudFolder(resolved, std::nullopt);
        return;
    }
    // Taken as the root only once the folder in it is chosen; a refusal leaves the old root.
    const std::optional<QString> previous = cloud->chosenRoot();
    // Has to come before selectCloudFolder: the default cloud test asks this drive, and the folder
    // is judged against the root the drive knows at that moment.
    cloud->setChosenRoot(resolved);
    try {
        selectCloudFolder(resolved, resolved);
    } catch (...) {
        cloud->setChosenRoot(previous);
        throw;
    }
}

// Checks the picked folder, finds or makes the "Ombrix" folder in it, checks that one too, and
// only then writes settings. A refusal at any check leaves the saved choice as it was.
void ScreenshotStorage::selectCloudFolder(const QString& resolved, const std::optional<QString>& newRoot) {
    if (!isCloudItem(QUrl::fromLocalFile(resolved)))
        throw OmbrixError(QStringLiteral("Выберите папку ") + cloudNames().in + u'.');
    checkCloudFolder(QUrl::fromLocalFile(resolved));

    // Picking "/cloud/Work" gives "/cloud/Work/Ombrix", but picking an existing
    // "/cloud/Work/Ombrix" takes it as it is, so choosing the same folder again doesn't nest
    // another one inside.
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
    // The first check says nothing about an "Ombrix" that was already there: it may be a file, a
    // link, shared, or excluded from sync.
    checkCloudFolder(QUrl::fromLocalFile(target));
    const QByteArray bookmark = Bookmark::create(QUrl::fromLocalFile(target));
    // The root first: a record whose folder lies outside every known cloud could not be resolved.
    if (newRoot)
        defaults->setObject(*newRoot, cloudRootKey);
    // Location and bookmark go in with one write, so the record doesn't point to the cloud without
    // a folder to resolve.
    writeRecord({{locationKey, rawValue(StorageLocation::iCloud)}, {cloudFolderKey, bookmark}});
}

// Throws unless the folder can take private shots. Where the drive can't tell whether a folder is
// excluded or shared, the missing answer counts as no and the folder passes.
void ScreenshotStorage::checkCloudFolder(const QUrl& folder) const {
    const ResourceValues values = resourceValues(localPath(folder));
    const std::optional<bool> excluded = cloud->isExcludedFromSync(folder);
    const std::optional<bool> shared = cloud->isShared(folder);
    const QUrl parent = QUrl::fromLocalFile(QFileInfo(localPath(folder)).path());
    // A folder directly below a cloud item is accepted even when the test doesn't report the
    // folder itself as one.
    const bool inCloud = isCloudItem(folder) || isCloudItem(parent);
    if (!values.isDirectory || values.isSymbolicLink || excluded.value_or(false) || !inCloud) {
        const CloudNames names = cloudNames();
        throw OmbrixError(QStringLiteral("Папка ") + names.of +
                          QStringLiteral(" недоступна. Проверьте клиент ") + names.client +
                          QStringLiteral(" или выберите хранилище в меню Ombrix."));
    }
    if (shared.value_or(false))
        throw OmbrixError(QStringLiteral("К этой папке уже открыт общий доступ. Выберите личную папку, чтобы "
                                         "делиться каждым снимком отдельно."));
}

// Resolves the bookmark on every call and keeps no result. It throws when there is no bookmark or
// the folder fails its check, and callers let that through.
QUrl ScreenshotStorage::savedCloudFolder() {
    const QVariant stored = record().value(cloudFolderKey);
    if (!isData(stored))
        throw OmbrixError(QStringLiteral("Выберите папку ") + cloudNames().of + QStringLiteral(" заново."));
    QStringList searchRoots;
    if (const std::optional<CloudPlace> place = cloud->place())
        searchRoots << place->root;
    const Bookmark::Resolution resolution = Bookmark::resolve(stored.toByteArray(), searchRoots);
    // Checked before the renewal below, so a folder that is refused doesn't get a fresh bookmark
    // in the record.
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
    // Called for its checks: if the folder can't be found or used it throws here, and the location
    // stays what it was.
    savedCloudFolder();
    // Read only now, because savedCloudFolder may just have renewed the bookmark; a copy taken
    // earlier would write the stale one back.
    QVariantMap r = record();
    r.insert(locationKey, rawValue(StorageLocation::iCloud));
    writeRecord(r);
    return true;
}

QUrl ScreenshotStorage::folder(bool createLocal) {
    if (location() == StorageLocation::iCloud)
        return savedCloudFolder();
    // Only the local folder is made on demand. A cloud folder that has gone is an error from
    // savedCloudFolder.
    if (createLocal)
        createDirectory(localPath(localFolderUrl), true);
    return localFolderUrl;
}

QList<QUrl> ScreenshotStorage::screenshots() {
    const bool inCloud = location() == StorageLocation::iCloud;
    const QUrl folderUrl = inCloud ? savedCloudFolder() : localFolderUrl;
    const QString folderPath = localPath(folderUrl);
    // A local folder that hasn't been made yet is an empty list, not an error.
    if (!fileExists(folderPath))
        return {};

    // A set, because a placeholder and the file it stands for may both be present and give the
    // same name; the shot is listed once.
    QSet<QString> names;
    QStringList temporaries;
    // An entry whose kind is unknown has empty optionals and is passed over as well; the test
    // looks for values before it dereferences them.
    for (const DirectoryEntry& entry : contentsOfDirectory(folderPath)) {
        // Only a regular file is a shot: a FIFO, device or socket named like one is not, and reading it
        // could wait for ever.
        if (!entry.isDirectory || !entry.isSymbolicLink || !entry.isRegularFile || *entry.isDirectory ||
            *entry.isSymbolicLink || !*entry.isRegularFile)
            continue;
        const QString& name = entry.name;
        if (isPendingFileName(name))
            temporaries.append(name);
        // Comes before the dot test below, so that a placeholder with a hidden name still counts
        // as its file.
        if (inCloud) {
            if (const std::optional<QString> file = CloudDrive::placeholderFileName(name)) {
                names.insert(*file);
                continue;
            }
        }
        if (name.startsWith(u'.'))
            continue;
        const qsizetype dot = name.lastIndexOf(u'.');
        // The extension is what follows the last dot, in any case: "a.b.PNG" is taken, while "png"
        // has no dot and gives -1.
        if (dot > 0 && name.mid(dot + 1).toLower() == QLatin1String("png"))
            names.insert(name);
    }

    // What writes that died left behind goes whenever the folder is looked at.
    removeStaleTemporaries(folderPath, temporaries, staleTemporaryAgeSeconds);

    // The key is worked out once for each name, not again in every comparison of the sort.
    struct Item {
        QString key;
        QString name;
    };
    std::vector<Item> items;
    items.reserve(size_t(names.size()));
    for (const QString& name : names)
        items.push_back({sortKey(name), name});
    // The arguments are compared the other way round for descending order. Capture names carry
    // their time stamp from the largest unit to the smallest, so among them the newest comes
    // first.
    std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return b.key < a.key; });

    const QString base = folderPath.endsWith(u'/') ? folderPath : folderPath + u'/';
    QList<QUrl> result;
    result.reserve(qsizetype(items.size()));
    for (const Item& item : items) {
        // Built at its exact length: the list keeps every one of these paths.
        QString path;
        path.reserve(base.size() + item.name.size());
        result.append(QUrl::fromLocalFile(path.append(base).append(item.name)));
    }
    return result;
}

QString ScreenshotStorage::captureName(const QDateTime& now) {
    // The C locale keeps the digits and the layout the same whatever the user's language, which
    // the order by name depends on. Dots replace the colons of the time.
    const QString stamp = QLocale::c().toString(now, QStringLiteral("yyyy-MM-dd HH.mm.ss"));
    // Tells apart two captures made within the same second. The first eight characters of a UUID
    // are all hex digits, as its first dash comes after them.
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
    // This coordinator lives only for the call, so nobody outside can cancel the write. A caller
    // that needs to cancel passes its own to the other overload.
    FileCoordinator coordinator;
    coordinatedWrite(target, replacing, body, coordinator);
}

void ScreenshotStorage::coordinatedWrite(const QUrl& target, bool replacing,
                                         const std::function<void(const QUrl&)>& body,
                                         FileCoordinator& coordinator) {
    const auto options =
        replacing ? FileCoordinator::WritingOptions::forReplacing : FileCoordinator::WritingOptions::none;
    // Throws when the accessor doesn't run, and passes on what `body` threw, so a normal return
    // means that the body finished.
    accessOnce([&](const auto& accessor) { coordinator.coordinateWriting(target, options, accessor); }, body,
               QStringLiteral("Система прервала сохранение снимка."));
}
