// The settings file on arbitrary bytes: reading it (bounded lines, our INI reader) and interpreting the
// storage record never crash, and whatever was read can be written back and read again unchanged.
#include "platform/errors.h"
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

QTemporaryDir* folder;

} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // Every run writes files and syncs them to disk: in memory that costs nothing.
    if (QFileInfo(QStringLiteral("/dev/shm")).isWritable())
        qputenv("TMPDIR", "/dev/shm");
    static QCoreApplication app(*argc, *argv);
    folder = new QTemporaryDir;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QString path = folder->filePath(QStringLiteral("Ombrix.conf"));
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            std::abort();
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    }
    auto defaults = std::make_shared<platform::UserDefaults>(path);
    const ScreenshotStorage storage(defaults, QUrl::fromLocalFile(folder->filePath(QStringLiteral("local"))),
                                    [](const QUrl&) { return false; });
    const bool setup = storage.needsSetup();
    const StorageLocation location = storage.location();

    // What was read survives being written and read again.
    try {
        defaults->setObject(defaults->object(ScreenshotStorage::key), ScreenshotStorage::key);
    } catch (const platform::PlatformError&) {
        return 0;
    }
    const ScreenshotStorage again(std::make_shared<platform::UserDefaults>(path),
                                  QUrl::fromLocalFile(folder->filePath(QStringLiteral("local"))),
                                  [](const QUrl&) { return false; });
    if (again.needsSetup() != setup || again.location() != location)
        std::abort();
    return 0;
}
