// The PNG decoder on arbitrary bytes: it either refuses them with its one message or yields an image that
// the encoder writes and the decoder reads back pixel for pixel.
#include "platform/errors.h"
#include "platform/png_codec.h"

#include <QByteArray>
#include <QImage>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size));
    QImage image;
    try {
        image = platform::png::decode(bytes);
    } catch (const OmbrixError&) {
        return 0;
    }
    if (image.isNull() || image.width() <= 0 || image.height() <= 0 ||
        image.format() != QImage::Format_RGBA8888)
        std::abort();
    // Round trips are checked on images of a size that keeps the fuzzer fast.
    if (qint64(image.width()) * image.height() <= 1 << 16 &&
        platform::png::decode(platform::png::encode(image)) != image)
        std::abort();
    return 0;
}
