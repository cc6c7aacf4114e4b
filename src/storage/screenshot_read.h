#pragma once

#include "platform/file_coordinator.h"

#include <QByteArray>
#include <QUrl>
#include <memory>

namespace platform {
class CloudDrive;
}

// One load of a screenshot's bytes under file coordination, downloading a cloud item first when needed.
// `read` blocks its (background) thread; `cancel` may come from the main thread at any time.
class ScreenshotRead {
public:
    explicit ScreenshotRead(std::shared_ptr<platform::CloudDrive> cloud);

    QByteArray read(const QUrl& url, bool fromCloud = false);
    void cancel();

private:
    std::shared_ptr<platform::CloudDrive> cloud;
    platform::FileCoordinator coordinator;
};
