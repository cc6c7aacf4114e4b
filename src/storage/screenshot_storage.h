#pragma once

#include "platform/cloud_drive.h"
#include "platform/file_coordinator.h"
#include "platform/user_defaults.h"
#include "storage_location.h"

#include <QDateTime>
#include <QList>
#include <QUrl>
#include <QVariantMap>
#include <functional>
#include <memory>
#include <optional>

// The one screenshot folder: the storage choice and its settings record, the folder, the listing, and the
// saving of captures.
class ScreenshotStorage {
public:
    using CloudItemTest = std::function<bool(const QUrl&)>;

    // Every argument is optional: the standard store, "Скриншоты" in Pictures, and the cloud drive of the
    // user's sync client with its own answers.
    explicit ScreenshotStorage(std::shared_ptr<platform::UserDefaults> defaults = {},
                               std::optional<QUrl> localFolder = {}, CloudItemTest isCloudItem = {},
                               std::shared_ptr<platform::CloudDrive> cloud = {});

    bool needsSetup() const;
    StorageLocation location() const;
    std::optional<QUrl> suggestedCloudRoot() const;
    // How the texts name the cloud: its provider, or the root folder the user chose.
    platform::CloudNames cloudNames() const;

    void selectLocal();
    // Without a sync client, a folder outside the cloud's root chosen before is taken as the new root: the
    // user picks the folder a sync client of their own keeps in the cloud.
    void selectCloud(const QUrl& folder);
    QUrl folder(bool createLocal = false);
    bool resumeCloudFolder();

    QList<QUrl> screenshots();

    // Copies the temporary PNG into `folder` under a new capture name; returns the new file's URL.
    static QUrl saveCapture(const QUrl& source, const QUrl& folder);
    // Runs `body` once with the URL to write, coordinated with every other reader and writer of `target`.
    static void coordinatedWrite(const QUrl& target, bool replacing,
                                 const std::function<void(const QUrl&)>& body);
    // The same with a given coordinator.
    static void coordinatedWrite(const QUrl& target, bool replacing,
                                 const std::function<void(const QUrl&)>& body,
                                 platform::FileCoordinator& coordinator);
    // "Ombrix " + time stamp + "-" + eight characters of a new UUID + ".png".
    static QString captureName(const QDateTime& now);

    const std::shared_ptr<platform::CloudDrive>& cloudDrive() const { return cloud; }
    // The settings store the record lives in; the program keeps its other settings there too.
    const std::shared_ptr<platform::UserDefaults>& userDefaults() const { return defaults; }
    const QUrl& localFolder() const { return localFolderUrl; }
    // The name the user knows the folder holding the local screenshot folder by: their Pictures folder,
    // "Изображения" on a Russian desktop.
    QString picturesName() const;

    static inline const QString key = QStringLiteral("OmbrixScreenshotStorage");
    // Beside the record: the cloud root the user chose where no sync client is found.
    static inline const QString cloudRootKey = QStringLiteral("OmbrixCloudRoot");

private:
    QVariantMap record() const;
    void writeRecord(const QVariantMap& record);
    void checkCloudFolder(const QUrl& folder) const;
    // Takes the folder for new screenshots; `newRoot`, when given, is remembered as the cloud's root with it.
    void selectCloudFolder(const QString& resolved, const std::optional<QString>& newRoot);
    QUrl savedCloudFolder();

    std::shared_ptr<platform::UserDefaults> defaults;
    QUrl localFolderUrl;
    std::shared_ptr<platform::CloudDrive> cloud;
    CloudItemTest isCloudItem;
};
