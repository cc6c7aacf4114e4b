#include "shot_document.h"

#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"
#include "storage/screenshot_storage.h"

#include <utility>

namespace {

[[noreturn]] void outOfMemory() {
    throw OmbrixError(QStringLiteral("Для снимка недостаточно памяти."));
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
        platform::writeFileAtomically(path, bytes);
    });

    spare = std::exchange(displayImage, std::move(bitmap));
    pngBytes = bytes;
    markList = std::move(newMarks);
}
