/*
 * Loads one screenshot on the calling thread: a cloud item that is missing on disk has its
 * download started first, then the bytes are read inside a coordinated access. Cancelling goes to
 * the coordinator that the read runs through.
 */
#include "screenshot_read.h"

#include "coordinated_access.h"
#include "platform/cloud_drive.h"
#include "platform/errors.h"
#include "platform/files.h"

using namespace platform;

ScreenshotRead::ScreenshotRead(std::shared_ptr<CloudDrive> cloud) : cloud(cloud), coordinator(cloud) {}

QByteArray ScreenshotRead::read(const QUrl& url, bool fromCloud) {
    if (fromCloud) {
        const std::optional<DownloadingStatus> status = cloud->downloadingStatus(url);
        // A placeholder listed under the file's own name has no status of its own but no file either.
        if (status == DownloadingStatus::notDownloaded || !fileExists(localPath(url)))
            cloud->startDownloading(url);
    }

    QByteArray bytes;
    // The file is read at the URL the coordinator hands over, which need not be the one asked for.
    // If the accessor doesn't run, accessOnce throws, so the still empty `bytes` is not returned
    // as a result.
    accessOnce([&](const auto& accessor) { coordinator.coordinateReading(url, accessor); },
               [&](const QUrl& at) { bytes = readFile(localPath(at)); },
               QStringLiteral("Система прервала загрузку снимка."));
    return bytes;
}

void ScreenshotRead::cancel() {
    coordinator.cancel();
}
