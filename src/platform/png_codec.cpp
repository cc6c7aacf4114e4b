/*
 * Converts between PNG bytes and QImage, either whole or in separately compressed bands. Decoding
 * checks the chunk structure first, then tries the band decoder, and falls back to Qt's reader
 * when the file has no bands or they fail to decode. Encoding brings the image to 8-bit RGBA and
 * passes a borrowed view of its pixels to the encoder. Bands encoded for one layout can be kept
 * and later joined by assemble without compressing them again. Unreadable input throws, while a
 * failed encode gives an empty result.
 */
#include "png_codec.h"

#include "errors.h"
#include "png_decoder.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <cstring>
#include <isa-l/crc.h>

namespace platform::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
// PNG's upper limit of 2^31 - 1, applied to chunk lengths and to the image's width and height.
constexpr std::uint32_t maxChunkLength = 0x7fffffff;

std::uint32_t readBigEndian(const unsigned char* p) {
    // Each byte is widened before the shift, since a first byte of 0x80 or more shifted as an int
    // would reach the sign bit.
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

std::uint32_t crc32(const unsigned char* data, std::size_t length) {
    return crc32_gzip_refl(0, data, length);
}

[[noreturn]] void unreadable() {
    throw OmbrixError(QStringLiteral("Не удалось прочитать PNG."));
}

// Palette images (type 3) stop at 8 bits because a palette has at most 256 entries; types 2, 4 and
// 6 have no depths below 8.
bool validDepth(unsigned colourType, unsigned depth) {
    switch (colourType) {
    case 0:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3:
        return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6:
        return depth == 8 || depth == 16;
    default:
        return false;
    }
}

// Walks every chunk and checks what the decoder underneath is lenient about or would only find out after
// allocating: the signature, each chunk's length and checksum, a sane header, image data, and the end
// marker.
void checkStructure(const QByteArray& bytes) {
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    const std::size_t size = std::size_t(bytes.size());
    if (size < sizeof signature || std::memcmp(data, signature, sizeof signature) != 0)
        unreadable();
    std::size_t at = sizeof signature;
    bool sawHeader = false, sawData = false;
    while (true) {
        // Twelve bytes are the length, type and checksum fields, the least a chunk can take. at
        // never passes size, so the subtraction cannot wrap. The next check also subtracts instead
        // of adding the declared length to at.
        if (size - at < 12)
            unreadable();
        const std::uint32_t length = readBigEndian(data + at);
        if (length > maxChunkLength || size - at - 12 < length)
            unreadable();
        const unsigned char* type = data + at + 4;
        const unsigned char* body = type + 4;
        // The checksum covers the type and the body but not the length field, hence 4 + length.
        const std::uint32_t crc = crc32(type, 4 + length);
        if (crc != readBigEndian(body + length))
            unreadable();
        const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
        // Makes the header come first and only once: before it has been seen any other chunk
        // fails, and afterwards a second header does.
        if (isHeader != !sawHeader)
            unreadable();
        if (isHeader) {
            if (length != 13)
                unreadable();
            const std::uint32_t width = readBigEndian(body), height = readBigEndian(body + 4);
            const unsigned depth = body[8], colourType = body[9];
            if (width == 0 || height == 0 || width > maxChunkLength || height > maxChunkLength ||
                !validDepth(colourType, depth) || body[10] != 0 || body[11] != 0 || body[12] > 1)
                unreadable();
            // Deeper files are read at their own depth first, eight bytes a pixel.
            const int pixelBytes = depth == 16 ? 8 : 4;
            // Two 31-bit factors fit in 64 bits. Dividing the limit avoids a second
            // multiplication: 4000 by 3000 is 12,000,000 pixels, which count as 48,000,000 bytes
            // at 8 bits and 96,000,000 at 16.
            const std::int64_t pixels = std::int64_t(width) * height;
            if (pixels > maxPixels || pixels > decodeLimitBytes / pixelBytes)
                unreadable();
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!sawData)
                unreadable();
            // Bytes after the end marker are not examined.
            return;
        } else if (!(type[0] & 0x20) && std::memcmp(type, "PLTE", 4) != 0) {
            // An unknown critical chunk: the image cannot be shown correctly without understanding it.
            unreadable();
        }
        // Ancillary chunks, marked by a lower-case first letter, also arrive here and are skipped
        // once their checksum has matched.
        at += 12 + length;
    }
}

// The view borrows the image's memory, so the image must outlive it and stay unmodified.
Pixels pixelsOf(const QImage& image) {
    return {image.constBits(), std::size_t(image.bytesPerLine()), image.width(), image.height()};
}

// The image as 8-bit RGBA, converted only when it is not already.
QImage rgba(const QImage& image) {
    // An image already in this format is returned as a shared copy, without duplicating its
    // pixels.
    return image.format() == QImage::Format_RGBA8888 ? image : image.convertToFormat(QImage::Format_RGBA8888);
}

} // namespace

QImage decode(const QByteArray& bytes, Bands* bands) {
    checkStructure(bytes);
    // Cleared up front, so bands stay empty when the image ends up coming from Qt's reader.
    if (bands)
        *bands = {};
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.constData());
    if (std::optional<BandedFile> file = bandsOf({data, std::size_t(bytes.size())})) {
        QImage image(file->layout.width, file->layout.height, QImage::Format_RGBA8888);
        if (image.isNull())
            unreadable();
        // On failure the partly filled image is dropped and the same bytes are read again from the
        // start below.
        if (decodeBands(*file, image.bits(), std::size_t(image.bytesPerLine()))) {
            if (bands) {
                bands->layout = file->layout;
                // A BandChunk only points at its bytes, so they are copied for the caller to keep.
                for (const BandChunk& band : file->bands)
                    bands->bands.push_back({QByteArray(reinterpret_cast<const char*>(band.chunk.data()),
                                                       qsizetype(band.chunk.size())),
                                            band.adler, band.rawLength});
            }
            return image;
        }
    }
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
    // Qt takes this limit in mebibytes: a shift by 20 turns 268,435,456 bytes into 256.
    reader.setAllocationLimit(int(decodeLimitBytes >> 20));
    QImage image = reader.read();
    if (image.isNull() || image.width() <= 0 || image.height() <= 0)
        unreadable();
    image = image.convertToFormat(QImage::Format_RGBA8888);
    if (image.isNull())
        unreadable();
    // The pixels are taken as they are stored, the way they were captured and the way they are written
    // back; a declared gamma or profile is not carried along.
    image.setColorSpace(QColorSpace());
    return image;
}

Layout layoutFor(const QImage& image) {
    return layoutFor(pixelsOf(rgba(image)));
}

Band encodeBand(const QImage& image, const Layout& layout, int band) {
    std::vector<unsigned char> chunk;
    // Kept in a named variable so that a converted image lives as long as the view passed to the
    // encoder.
    const QImage source = rgba(image);
    const BandChunk encoded = encodeBand(pixelsOf(source), layout, band, chunk);
    return {QByteArray(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size())), encoded.adler,
            encoded.rawLength};
}

std::vector<Band> encodeBands(const QImage& image, const Layout& layout, std::span<const int> which) {
    const QImage source = rgba(image);
    // Sized in advance so that each result can be put straight into its slot. The index i is a
    // position in which, not a band number: for bands 4 and 7 the slots are 0 and 1.
    std::vector<Band> bands(which.size());
    const bool ok = encodeSome(pixelsOf(source), layout, which, [&](std::size_t i, const BandChunk& encoded) {
        bands[i] = {
            QByteArray(reinterpret_cast<const char*>(encoded.chunk.data()), qsizetype(encoded.chunk.size())),
            encoded.adler, encoded.rawLength};
    });
    // All or nothing: one failure discards the bands that succeeded. An empty request gives an
    // empty list too, so the caller cannot tell it from a failure.
    return ok ? bands : std::vector<Band>();
}

QByteArray assemble(const Layout& layout, const std::vector<Band>& bands) {
    std::vector<BandChunk> chunks;
    chunks.reserve(bands.size());
    for (const Band& band : bands)
        chunks.push_back(
            {{reinterpret_cast<const unsigned char*>(band.chunk.constData()), std::size_t(band.chunk.size())},
             band.adler,
             band.rawLength});
    // assembleInto is given no buffer size, so this allocation has to match assembledSize for the
    // same chunks.
    QByteArray out(qsizetype(assembledSize(chunks)), Qt::Uninitialized);
    assembleInto(layout, chunks, reinterpret_cast<unsigned char*>(out.data()));
    return out;
}

QByteArray encode(const QImage& source) {
    if (source.isNull())
        return {};
    const QImage image = rgba(source);
    // Conversion returns a null image when its memory cannot be allocated.
    if (image.isNull())
        return {};
    QByteArray bytes;
    // The encoder asks for the output buffer once it knows the size. Running out of memory is
    // reported to it as a null pointer, so the exception does not pass through the encoder.
    const bool ok = encode(pixelsOf(image), [&](std::size_t size) -> unsigned char* {
        try {
            bytes = QByteArray(qsizetype(size), Qt::Uninitialized);
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
        return reinterpret_cast<unsigned char*>(bytes.data());
    });
    // The buffer may already be allocated when encoding fails, so its incomplete contents are not
    // returned.
    return ok ? bytes : QByteArray();
}

} // namespace platform::png
