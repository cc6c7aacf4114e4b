#pragma once

#include <QString>
#include <QUrl>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace platform {

class CloudDrive;

// Coordinates access to one file among threads and processes: a writer holds an exclusive advisory lock
// on a lock file that stands for the file's canonical path, a reader a shared one. The lock files live in
// the private runtime folder and go with their last holder. A reader of a cloud item
// whose download was requested first waits for the file to arrive. Every wait can be cancelled from
// another thread; the accessor then does not run and CancellationError is thrown.
class FileCoordinator {
public:
    enum class WritingOptions { none = 0, forReplacing = 8 };

    explicit FileCoordinator(std::shared_ptr<const CloudDrive> cloud = {});
    virtual ~FileCoordinator() = default;
    FileCoordinator(const FileCoordinator&) = delete;
    FileCoordinator& operator=(const FileCoordinator&) = delete;

    // Run `accessor` with the URL to use while no one else coordinates the same file.
    virtual void coordinateWriting(const QUrl& url, WritingOptions options,
                                   const std::function<void(const QUrl&)>& accessor);
    virtual void coordinateReading(const QUrl& url, const std::function<void(const QUrl&)>& accessor);

    // Thread-safe; ends a pending wait at once. A finished coordination is not affected.
    void cancel();

private:
    void coordinate(const QUrl& url, bool exclusive, const std::function<void(const QUrl&)>& accessor);
    // Sleeps for a short while unless cancelled; returns false when cancelled.
    bool pause();

    std::shared_ptr<const CloudDrive> cloud;
    std::mutex mutex;
    std::condition_variable wake;
    bool cancelled = false;
};

} // namespace platform
