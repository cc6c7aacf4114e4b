#include "png_codec.h"

#include "errors.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <thread>
#include <zlib.h>

namespace platform::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t maxChunkLength = 0x7fffffff;

// Rows per band: small enough that a later re-encoding of one band is cheap, large enough that the
// restarted compression at each band costs almost nothing in file size.
constexpr int bandTargetBytes = 1 << 20;

// Fast compression: screenshots are mostly flat areas and repeated glyphs, which the fastest level already
// finds; the higher levels cost several times the time for a few per cent.
constexpr int compressionLevel = 1;

enum Filter : unsigned char { none = 0, sub = 1, up = 2 };

std::uint32_t readBigEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void writeBigEndian(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

[[noreturn]] void unreadable() {
    throw OmbrixError(QStringLiteral("Не удалось прочитать PNG."));
}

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
        if (size - at < 12)
            unreadable();
        const std::uint32_t length = readBigEndian(data + at);
        if (length > maxChunkLength || size - at - 12 < length)
            unreadable();
        const unsigned char* type = data + at + 4;
        const unsigned char* body = type + 4;
        const uLong crc = crc32(0, type, 4 + length);
        if (crc != readBigEndian(body + length))
            unreadable();
        const bool isHeader = std::memcmp(type, "IHDR", 4) == 0;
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
            if (std::int64_t(width) * height > decodeLimitBytes / pixelBytes)
                unreadable();
            sawHeader = true;
        } else if (std::memcmp(type, "IDAT", 4) == 0) {
            sawData = true;
        } else if (std::memcmp(type, "IEND", 4) == 0) {
            if (!sawData)
                unreadable();
            return;
        } else if (!(type[0] & 0x20) && std::memcmp(type, "PLTE", 4) != 0) {
            // An unknown critical chunk: the image cannot be shown correctly without understanding it.
            unreadable();
        }
        at += 12 + length;
    }
}

void appendChunk(QByteArray& out, const char* type, const unsigned char* body, std::uint32_t length) {
    unsigned char head[8];
    writeBigEndian(head, length);
    std::memcpy(head + 4, type, 4);
    unsigned char tail[4];
    writeBigEndian(tail, std::uint32_t(crc32(crc32(0, head + 4, 4), body, length)));
    out.append(reinterpret_cast<const char*>(head), 8);
    out.append(reinterpret_cast<const char*>(body), length);
    out.append(reinterpret_cast<const char*>(tail), 4);
}

// Sum of the filtered bytes read as signed values: the usual estimate of how well a row compresses.
std::uint64_t cost(const unsigned char* row, std::size_t n) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < n; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<signed char>(row[i])));
    return sum;
}

// The pixels of one image row in the file's sample layout (RGBA, or RGB for opaque images).
void packRow(const unsigned char* pixels, int width, bool alpha, unsigned char* out) {
    if (alpha) {
        std::memcpy(out, pixels, std::size_t(width) * 4);
        return;
    }
    for (int x = 0; x < width; ++x) {
        out[3 * x] = pixels[4 * x];
        out[3 * x + 1] = pixels[4 * x + 1];
        out[3 * x + 2] = pixels[4 * x + 2];
    }
}

bool opaque(const QImage& image) {
    const int width = image.width(), height = image.height();
    for (int y = 0; y < height; ++y) {
        const unsigned char* row = image.constScanLine(y);
        unsigned char all = 0xff;
        for (int x = 0; x < width; ++x)
            all &= row[4 * x + 3];
        if (all != 0xff)
            return false;
    }
    return true;
}

// Compresses into `chunk` after its 8-byte head; grows the buffer when the estimate falls short.
class BandCompressor {
public:
    explicit BandCompressor(QByteArray& chunk) : chunk(chunk) {
        if (deflateInit2(&stream, compressionLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
            throw std::bad_alloc();
    }
    ~BandCompressor() { deflateEnd(&stream); }
    BandCompressor(const BandCompressor&) = delete;
    BandCompressor& operator=(const BandCompressor&) = delete;

    void add(const unsigned char* data, std::size_t length, int flush) {
        stream.next_in = const_cast<unsigned char*>(data);
        stream.avail_in = uInt(length);
        do {
            if (chunk.size() - written < 64)
                chunk.resize(chunk.size() + std::max<qsizetype>(chunk.size() / 2, 1 << 16));
            stream.next_out = reinterpret_cast<unsigned char*>(chunk.data()) + written;
            stream.avail_out = uInt(chunk.size() - written);
            const int status = deflate(&stream, flush);
            written = chunk.size() - stream.avail_out;
            if (status == Z_STREAM_ERROR)
                throw std::bad_alloc();
        } while (stream.avail_in > 0 || stream.avail_out == 0);
    }

    qsizetype size() const { return written; }

private:
    QByteArray& chunk;
    z_stream stream{};
    qsizetype written = 8;
};

} // namespace

QImage decode(const QByteArray& bytes) {
    checkStructure(bytes);
    QBuffer buffer;
    buffer.setData(bytes);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer, "png");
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
    Layout layout;
    layout.width = image.width();
    layout.height = image.height();
    layout.alpha = !opaque(image);
    const int rowBytes = layout.width * (layout.alpha ? 4 : 3) + 1;
    layout.bandRows = std::clamp(bandTargetBytes / rowBytes, 1, std::max(layout.height, 1));
    return layout;
}

Band encodeBand(const QImage& image, const Layout& layout, int band) {
    const int bpp = layout.alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(layout.width) * bpp;
    const int first = band * layout.bandRows;
    const int last = std::min(first + layout.bandRows, layout.height);

    Band result;
    result.rawLength = std::int64_t(last - first) * std::int64_t(rowBytes + 1);
    result.chunk.resize(qsizetype(result.rawLength / 4 + 1024));
    BandCompressor compressor(result.chunk);

    // Row buffers: the previous and current raw rows, and the two candidate filterings with their
    // filter-type byte in front.
    std::vector<unsigned char> buffers(4 * (rowBytes + 1));
    unsigned char* previous = buffers.data();
    unsigned char* current = previous + rowBytes;
    unsigned char* bySub = current + rowBytes;
    unsigned char* byUp = bySub + rowBytes + 1;
    for (int y = first; y < last; ++y) {
        packRow(image.constScanLine(y), layout.width, layout.alpha, current);
        bySub[0] = sub;
        for (std::size_t i = 0; i < std::size_t(bpp) && i < rowBytes; ++i)
            bySub[1 + i] = current[i];
        for (std::size_t i = bpp; i < rowBytes; ++i)
            bySub[1 + i] = static_cast<unsigned char>(current[i] - current[i - bpp]);
        const unsigned char* chosen = bySub;
        // The first row of a band never refers to the band above, which keeps bands independent.
        if (y > first) {
            byUp[0] = up;
            for (std::size_t i = 0; i < rowBytes; ++i)
                byUp[1 + i] = static_cast<unsigned char>(current[i] - previous[i]);
            if (cost(byUp + 1, rowBytes) < cost(bySub + 1, rowBytes))
                chosen = byUp;
        }
        result.adler = std::uint32_t(adler32(result.adler, chosen, uInt(rowBytes + 1)));
        compressor.add(chosen, rowBytes + 1, y + 1 == last ? Z_SYNC_FLUSH : Z_NO_FLUSH);
        std::swap(previous, current);
    }

    auto* out = reinterpret_cast<unsigned char*>(result.chunk.data());
    const std::uint32_t length = std::uint32_t(compressor.size() - 8);
    writeBigEndian(out, length);
    std::memcpy(out + 4, "IDAT", 4);
    result.chunk.resize(compressor.size() + 4);
    out = reinterpret_cast<unsigned char*>(result.chunk.data());
    writeBigEndian(out + 8 + length, std::uint32_t(crc32(0, out + 4, 4 + length)));
    return result;
}

QByteArray assemble(const Layout& layout, const std::vector<Band>& bands) {
    qsizetype total = 64;
    for (const Band& band : bands)
        total += band.chunk.size();
    QByteArray out;
    out.reserve(total);
    out.append(reinterpret_cast<const char*>(signature), sizeof signature);

    unsigned char header[13];
    writeBigEndian(header, std::uint32_t(layout.width));
    writeBigEndian(header + 4, std::uint32_t(layout.height));
    header[8] = 8;
    header[9] = layout.alpha ? 6 : 2;
    header[10] = header[11] = header[12] = 0;
    appendChunk(out, "IHDR", header, sizeof header);

    // The zlib header goes ahead of the bands and the closing empty block with the checksum after them,
    // so that every band is the same bytes wherever it stands.
    const unsigned char zlibHeader[2] = {0x78, 0x01};
    appendChunk(out, "IDAT", zlibHeader, sizeof zlibHeader);
    uLong adler = 1;
    for (const Band& band : bands) {
        out.append(band.chunk);
        adler = adler32_combine(adler, band.adler, z_off_t(band.rawLength));
    }
    unsigned char trailer[6] = {0x03, 0x00};
    writeBigEndian(trailer + 2, std::uint32_t(adler));
    appendChunk(out, "IDAT", trailer, sizeof trailer);
    // zlib answers 0 for a null buffer, so the empty body needs an address.
    const unsigned char nothing = 0;
    appendChunk(out, "IEND", &nothing, 0);
    return out;
}

QByteArray encode(const QImage& source) {
    if (source.isNull())
        return {};
    try {
        const QImage image = source.format() == QImage::Format_RGBA8888
                                 ? source
                                 : source.convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull())
            return {};
        const Layout layout = layoutFor(image);
        std::vector<Band> bands(std::size_t(layout.bandCount()));
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        auto work = [&] {
            try {
                for (int band = next++; band < layout.bandCount() && !failed; band = next++)
                    bands[std::size_t(band)] = encodeBand(image, layout, band);
            } catch (...) {
                failed = true;
            }
        };
        std::vector<std::thread> helpers;
        const int cores = int(std::max(1u, std::thread::hardware_concurrency()));
        for (int i = 1; i < std::min(cores, layout.bandCount()); ++i) {
            try {
                helpers.emplace_back(work);
            } catch (const std::system_error&) {
                break;
            }
        }
        work();
        for (std::thread& helper : helpers)
            helper.join();
        if (failed)
            return {};
        return assemble(layout, bands);
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace platform::png
