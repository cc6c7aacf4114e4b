/*
 * Stands in for a sync client in tests: status and download calls are counted and then go on to
 * the default drive, while exclusion, sharing and upload errors are answered from what the test
 * has set. Setters and queries both pass paths through resolvingSymlinks, so a file set under one
 * path is found under another that resolves to the same place. One mutex guards the two sets and
 * the hash; the counters and the refusal switch are atomics and need no lock.
 */
#pragma once

#include "platform/cloud_drive.h"
#include "platform/errors.h"
#include "platform/files.h"

#include <QHash>
#include <QSet>
#include <atomic>
#include <cerrno>
#include <mutex>

// The default drive on a test folder that a sync client keeps (Nextcloud unless told), with the item flags
// and failures a test sets, and counters of the questions asked.
class FakeCloudDrive : public platform::DefaultCloudDrive {
public:
    explicit FakeCloudDrive(const QString& root,
                            platform::CloudProvider provider = platform::CloudProvider::nextcloud)
        : DefaultCloudDrive(provider, root) {}
    // A drive that finds what the clients' configuration below `locations` says.
    explicit FakeCloudDrive(const platform::SyncClientLocations& locations) : DefaultCloudDrive(locations) {}

    std::optional<platform::DownloadingStatus> downloadingStatus(const QUrl& url) const override {
        ++statusQueries;
        return DefaultCloudDrive::downloadingStatus(url);
    }
    void startDownloading(const QUrl& url) override {
        // Counted before the refusal is checked, so one refused and one forwarded request make 2.
        ++downloadRequests;
        if (refuseDownloads)
            throw platform::PlatformError::fromErrno(ENETDOWN, QStringLiteral("Не удалось загрузить файл"));
        DefaultCloudDrive::startDownloading(url);
    }
    std::optional<bool> isExcludedFromSync(const QUrl& url) const override {
        const std::lock_guard lock(mutex);
        // Holds a value either way: a path that was not set gives false, not nullopt.
        return excluded.contains(platform::resolvingSymlinks(url.toLocalFile()));
    }
    std::optional<QString> uploadingError(const QUrl& url) const override {
        const std::lock_guard lock(mutex);
        const auto found = uploadErrors.constFind(platform::resolvingSymlinks(url.toLocalFile()));
        return found == uploadErrors.constEnd() ? std::nullopt : std::optional<QString>(*found);
    }
    std::optional<bool> isShared(const QUrl& url) const override {
        const std::lock_guard lock(mutex);
        return shared.contains(platform::resolvingSymlinks(url.toLocalFile()));
    }

    void setShared(const QString& path) {
        const std::lock_guard lock(mutex);
        shared.insert(platform::resolvingSymlinks(path));
    }
    // A null error clears the entry; clearing a path that has none changes nothing.
    void setUploadingError(const QString& path, const std::optional<QString>& error) {
        const std::lock_guard lock(mutex);
        if (error)
            uploadErrors.insert(platform::resolvingSymlinks(path), *error);
        else
            uploadErrors.remove(platform::resolvingSymlinks(path));
    }
    void setExcluded(const QString& path) {
        const std::lock_guard lock(mutex);
        excluded.insert(platform::resolvingSymlinks(path));
    }

    // Mutable because downloadingStatus is const and still has to count.
    mutable std::atomic<int> statusQueries{0};
    std::atomic<int> downloadRequests{0};
    std::atomic<bool> refuseDownloads{false};

private:
    mutable std::mutex mutex;
    QSet<QString> shared;
    QSet<QString> excluded;
    QHash<QString, QString> uploadErrors;
};
