#include "shot_document.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "storage/screenshot_storage.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

using platform::PlatformError;

namespace {

[[noreturn]] void outOfMemory() {
    throw OmbrixError(QStringLiteral("Для снимка недостаточно памяти."));
}

// Replaces the file at `path` (through a final symbolic link) with `bytes` so that a reader, or a crash
// at any moment, sees either the old contents or the new ones: the bytes go to a temporary file beside it,
// reach the disk, and are then renamed over the old file. The old file's permissions carry over.
void writeAtomically(const QString& path, const QByteArray& bytes) {
    const QString target = platform::resolvingSymlinks(path);
    const QString action =
        QStringLiteral("Не удалось сохранить «") + platform::lastPathComponent(target) + QStringLiteral("»");
    const QByteArray targetName = QFile::encodeName(target);
    struct stat existing {};
    if (::stat(targetName.constData(), &existing) != 0)
        throw PlatformError::fromErrno(errno, action);

    const QFileInfo info(target);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    QByteArray temporary = QFile::encodeName(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                                             QStringLiteral(".XXXXXX"));
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        throw PlatformError::fromErrno(errno, action);
    // Cleans up after a failure and gives the error to throw.
    auto fail = [&](int err, bool open) {
        if (open)
            ::close(fd);
        ::unlink(temporary.constData());
        return PlatformError::fromErrno(err, action);
    };
    if (::fchmod(fd, existing.st_mode & 07777) != 0)
        throw fail(errno, true);
    const char* data = bytes.constData();
    std::size_t left = std::size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(fd, data, left);
        if (n < 0 && errno != EINTR)
            throw fail(errno, true);
        if (n > 0) {
            data += n;
            left -= std::size_t(n);
        }
    }
    if (::fsync(fd) != 0)
        throw fail(errno, true);
    if (::close(fd) != 0)
        throw fail(errno, false);
    if (::rename(temporary.constData(), targetName.constData()) != 0)
        throw fail(errno, false);
    // The rename itself reaches the disk only with the folder; the file is already whole either way.
    const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

} // namespace

ShotDocument::ShotDocument(const QUrl& file, const QByteArray& png)
    : originalImage(platform::png::decode(png)), fileUrl(file), displayImage(originalImage),
      pngBytes(png), pixelSize{double(originalImage.width()), double(originalImage.height())} {}

QImage ShotDocument::flatten(const std::vector<Mark>& marks) {
    QImage bitmap;
    if (spare.isDetached() && spare.size() == originalImage.size() &&
        spare.format() == originalImage.format())
        bitmap = std::move(spare);
    else
        bitmap = QImage(originalImage.size(), QImage::Format_RGBA8888);
    spare = QImage();
    if (bitmap.isNull())
        outOfMemory();
    // The bitmap starts as an exact copy of the original, alpha included.
    std::memcpy(bitmap.bits(), originalImage.constBits(), std::size_t(originalImage.sizeInBytes()));
    if (!paintMarks(bitmap, marks))
        outOfMemory();
    return bitmap;
}

void ShotDocument::replace(const std::vector<Mark>& marks) {
    // Copied before the write, so that nothing can fail once the file holds the new marks.
    std::vector<Mark> newMarks = marks;
    QImage bitmap = flatten(marks);
    const QByteArray bytes = platform::png::encode(bitmap);
    if (bytes.isEmpty())
        throw OmbrixError(QStringLiteral("Не удалось сохранить PNG."));

    ScreenshotStorage::coordinatedWrite(fileUrl, true, [&](const QUrl& url) {
        const QString path = platform::localPath(url);
        if (platform::readFile(path) != pngBytes)
            throw OmbrixError(
                QStringLiteral("Снимок изменился на диске. Откройте его заново перед редактированием."));
        writeAtomically(path, bytes);
    });

    spare = std::exchange(displayImage, std::move(bitmap));
    pngBytes = bytes;
    markList = std::move(newMarks);
}
