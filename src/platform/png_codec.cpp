#include "png_codec.h"

#include "errors.h"

#include <QBuffer>
#include <QColorSpace>
#include <QImageReader>
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace platform::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
constexpr std::uint32_t maxChunkLength = 0x7fffffff;

// Rows per band: small enough that a later re-encoding of one band is cheap, large enough that the
// restarted compression at each band costs almost nothing in file size.
constexpr int bandTargetBytes = 1 << 20;

// Screenshots are mostly flat areas and repeated glyphs, which the fastest level already finds; ISA-L's
// fast levels compress them several times faster than zlib's, to about the size zlib's default gives.
constexpr int compressionLevel = 1;
constexpr std::uint32_t compressionWorkspace = ISAL_DEF_LVL1_DEFAULT;

// The two row filters used: the difference to the pixel on the left, or to the one above.
enum Filter : unsigned char { sub = 1, up = 2 };

std::uint32_t readBigEndian(const unsigned char* p) {
    return std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 | p[3];
}

void writeBigEndian(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t crc32(const unsigned char* data, std::size_t length) {
    return crc32_gzip_refl(0, data, length);
}

// The checksum of two pieces from the checksums of each, as zlib's adler32_combine computes it.
std::uint32_t adlerCombine(std::uint32_t first, std::uint32_t second, std::uint64_t secondLength) {
    constexpr std::uint64_t base = 65521;
    const std::uint64_t rem = secondLength % base;
    std::uint64_t sum1 = first & 0xffff;
    std::uint64_t sum2 = (rem * sum1) % base;
    sum1 += (second & 0xffff) + base - 1;
    sum2 += ((first >> 16) & 0xffff) + ((second >> 16) & 0xffff) + base - rem;
    sum1 %= base;
    sum2 %= base;
    return std::uint32_t(sum1 | sum2 << 16);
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
        const std::uint32_t crc = crc32(type, 4 + length);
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
    writeBigEndian(tail, crc32_gzip_refl(crc32(head + 4, 4), body, length));
    out.append(reinterpret_cast<const char*>(head), 8);
    out.append(reinterpret_cast<const char*>(body), length);
    out.append(reinterpret_cast<const char*>(tail), 4);
}

// Sum of |a[i] - b[i]| with the differences read as signed bytes: the usual estimate of how well a
// filtered row compresses.
std::uint64_t differenceCost(const unsigned char* a, const unsigned char* b, std::size_t n) {
    std::uint64_t sum = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    __m128i total = zero;
    for (; i + 16 <= n; i += 16) {
        const __m128i d = _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(a + i)),
                                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(b + i)));
        total = _mm_add_epi64(total, _mm_sad_epu8(_mm_min_epu8(d, _mm_sub_epi8(zero, d)), zero));
    }
    sum = std::uint64_t(_mm_cvtsi128_si64(total)) +
          std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(total, total)));
#endif
    for (; i < n; ++i)
        sum += static_cast<unsigned>(std::abs(static_cast<signed char>(a[i] - b[i])));
    return sum;
}

// The pixels of one image row in the file's sample layout (RGBA, or RGB for opaque images).
void packRow(const unsigned char* pixels, int width, bool alpha, unsigned char* out) {
    if (alpha || width == 0) {
        std::memcpy(out, pixels, std::size_t(width) * (alpha ? 4 : 3));
        return;
    }
    // Whole pixels are copied; each one's alpha byte is overwritten by the next pixel.
    for (int x = 0; x + 1 < width; ++x)
        std::memcpy(out + 3 * x, pixels + 4 * x, 4);
    std::memcpy(out + 3 * (width - 1), pixels + 4 * (width - 1), 3);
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

// Bytes that grow without being cleared first: the output of a band is written once, so zero-filling the
// room reserved for it would only cost time.
class Buffer {
public:
    // Room for `extra` more bytes after the current end; returns where they start.
    unsigned char* reserve(std::size_t extra) {
        if (used + extra > capacity) {
            const std::size_t grown = std::max(used + extra, capacity + capacity / 2);
            auto bigger = std::make_unique_for_overwrite<unsigned char[]>(grown);
            if (used)
                std::memcpy(bigger.get(), bytes.get(), used);
            bytes = std::move(bigger);
            capacity = grown;
        }
        return bytes.get() + used;
    }
    void commit(std::size_t n) { used += n; }
    void clear() { used = 0; }
    const unsigned char* data() const { return bytes.get(); }
    std::size_t size() const { return used; }

private:
    std::unique_ptr<unsigned char[]> bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
};

// Buffers each encoding thread keeps, so that encoding a large image does not fault in fresh memory for
// every band: on a busy machine that costs as much as the compression itself.
struct Workspace {
    std::vector<unsigned char> rows;
    std::vector<unsigned char> filtered;
    std::vector<unsigned char> levelBuffer;
    // The chunks this thread encoded for the current `encode` call.
    Buffer chunks;
    std::uint64_t chunksFor = 0;
};

thread_local Workspace workspace;

// Where one band's IDAT chunk was written, and what assembling needs to know of it.
struct EncodedBand {
    const Buffer* buffer = nullptr;
    std::size_t offset = 0;
    std::size_t length = 0;
    std::uint32_t adler = 1;
    std::int64_t rawLength = 0;

    const unsigned char* data() const { return buffer->data() + offset; }
};

// Raw deflate of `data` into `out`, ending in a sync flush: byte-aligned and not final, so that bands can
// follow each other in one stream. Returns the compressed length.
std::size_t compress(unsigned char* data, std::size_t length, unsigned char* out, std::size_t room) {
    workspace.levelBuffer.resize(compressionWorkspace);
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = compressionLevel;
    stream.level_buf = workspace.levelBuffer.data();
    stream.level_buf_size = compressionWorkspace;
    stream.gzip_flag = IGZIP_DEFLATE;
    stream.flush = SYNC_FLUSH;
    stream.end_of_stream = 0;
    stream.next_in = data;
    stream.avail_in = std::uint32_t(length);
    stream.next_out = out;
    stream.avail_out = std::uint32_t(room);
    if (isal_deflate(&stream) != COMP_OK || stream.avail_in != 0 ||
        stream.internal_state.state != ZSTATE_NEW_HDR)
        throw std::bad_alloc();
    return room - stream.avail_out;
}

// Filters the band's rows and appends its IDAT chunk to `out`.
EncodedBand encodeBandInto(const QImage& image, const Layout& layout, int band, Buffer& out) {
    const int bpp = layout.alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(layout.width) * bpp;
    const int first = band * layout.bandRows;
    const int last = std::min(first + layout.bandRows, layout.height);
    const std::size_t rawLength = std::size_t(last - first) * (rowBytes + 1);

    // The previous and current rows in the file's layout.
    workspace.rows.resize(2 * rowBytes);
    unsigned char* previous = workspace.rows.data();
    unsigned char* current = previous + rowBytes;
    workspace.filtered.resize(rawLength);
    unsigned char* row = workspace.filtered.data();
    const std::size_t pixel = std::min<std::size_t>(bpp, rowBytes);
    for (int y = first; y < last; ++y, row += rowBytes + 1) {
        packRow(image.constScanLine(y), layout.width, layout.alpha, current);
        // The first row of a band never refers to the band above, which keeps bands independent.
        bool byUp = false;
        if (y > first) {
            std::uint64_t bySub = differenceCost(current + pixel, current, rowBytes - pixel);
            for (std::size_t i = 0; i < pixel; ++i)
                bySub += static_cast<unsigned>(std::abs(static_cast<signed char>(current[i])));
            byUp = differenceCost(current, previous, rowBytes) < bySub;
        }
        row[0] = byUp ? up : sub;
        if (byUp) {
            for (std::size_t i = 0; i < rowBytes; ++i)
                row[1 + i] = static_cast<unsigned char>(current[i] - previous[i]);
        } else {
            std::memcpy(row + 1, current, pixel);
            for (std::size_t i = pixel; i < rowBytes; ++i)
                row[1 + i] = static_cast<unsigned char>(current[i] - current[i - pixel]);
        }
        std::swap(previous, current);
    }

    // The chunk is built in place: length and type, the compressed rows, the checksum. Incompressible data
    // grows by the stored blocks' headers only; the room reserved leaves plenty to spare.
    const std::size_t room = rawLength + rawLength / 8 + 4096;
    unsigned char* chunk = out.reserve(room + 12);
    const std::size_t length = compress(workspace.filtered.data(), rawLength, chunk + 8, room);
    writeBigEndian(chunk, std::uint32_t(length));
    std::memcpy(chunk + 4, "IDAT", 4);
    writeBigEndian(chunk + 8 + length, crc32(chunk + 4, 4 + length));
    EncodedBand result{&out, out.size(), length + 12, isal_adler32(1, workspace.filtered.data(), rawLength),
                       std::int64_t(rawLength)};
    out.commit(length + 12);
    return result;
}

// The file: signature, header, the bands' chunks between the zlib header and the closing empty block with
// the checksum, so that every band is the same bytes wherever it stands, and the end marker.
template <typename Bands, typename ChunkOf>
QByteArray assembleBands(const Layout& layout, const Bands& bands, ChunkOf chunkOf) {
    qsizetype total = 64;
    for (const auto& band : bands)
        total += qsizetype(chunkOf(band).size());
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

    const unsigned char zlibHeader[2] = {0x78, 0x01};
    appendChunk(out, "IDAT", zlibHeader, sizeof zlibHeader);
    std::uint32_t adler = 1;
    for (const auto& band : bands) {
        const std::span<const unsigned char> chunk = chunkOf(band);
        out.append(reinterpret_cast<const char*>(chunk.data()), qsizetype(chunk.size()));
        adler = adlerCombine(adler, band.adler, std::uint64_t(band.rawLength));
    }
    unsigned char trailer[6] = {0x03, 0x00};
    writeBigEndian(trailer + 2, adler);
    appendChunk(out, "IDAT", trailer, sizeof trailer);
    appendChunk(out, "IEND", nullptr, 0);
    return out;
}

// Threads kept for the program's lifetime, one per further core, so that their buffers stay warm.
class Workers {
public:
    static Workers& shared() {
        static Workers workers;
        return workers;
    }

    // Calls `work(i)` for every i below `count`, on the kept threads and the calling one, then `then` on
    // the calling thread before the kept threads take other work. `work` must not throw. A call made while
    // another one runs does its work alone.
    void run(int count, const std::function<void(int)>& work, const std::function<void()>& then) {
        std::unique_lock<std::mutex> exclusive(running, std::try_to_lock);
        if (!exclusive.owns_lock() || threads.empty()) {
            for (int i = 0; i < count; ++i)
                work(i);
            then();
            return;
        }
        {
            std::lock_guard<std::mutex> lock(mutex);
            job = &work;
            jobCount = count;
            next = 0;
            pending = threads.size();
            ++generation;
        }
        wake.notify_all();
        drain();
        std::unique_lock<std::mutex> lock(mutex);
        finished.wait(lock, [this] { return pending == 0; });
        job = nullptr;
        lock.unlock();
        then();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    Workers() {
        for (unsigned i = 1; i < std::thread::hardware_concurrency(); ++i) {
            try {
                threads.emplace_back([this] { loop(); });
            } catch (const std::system_error&) {
                break;
            }
        }
    }

    ~Workers() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        wake.notify_all();
        for (std::thread& thread : threads)
            thread.join();
    }

    void loop() {
        std::uint64_t seen = 0;
        std::unique_lock<std::mutex> lock(mutex);
        while (true) {
            wake.wait(lock, [&] { return stopping || generation != seen; });
            if (stopping)
                return;
            seen = generation;
            lock.unlock();
            drain();
            lock.lock();
            if (--pending == 0)
                finished.notify_one();
        }
    }

    void drain() {
        for (int i = next++; i < jobCount; i = next++)
            (*job)(i);
    }

    std::mutex running;
    std::mutex mutex;
    std::condition_variable wake;
    std::condition_variable finished;
    std::vector<std::thread> threads;
    const std::function<void(int)>* job = nullptr;
    int jobCount = 0;
    std::atomic<int> next{0};
    std::size_t pending = 0;
    std::uint64_t generation = 0;
    bool stopping = false;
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
    Buffer out;
    const EncodedBand encoded = encodeBandInto(image, layout, band, out);
    return {QByteArray(reinterpret_cast<const char*>(encoded.data()), qsizetype(encoded.length)),
            encoded.adler, encoded.rawLength};
}

QByteArray assemble(const Layout& layout, const std::vector<Band>& bands) {
    return assembleBands(layout, bands, [](const Band& band) {
        return std::span(reinterpret_cast<const unsigned char*>(band.chunk.constData()),
                         std::size_t(band.chunk.size()));
    });
}

QByteArray encode(const QImage& source) {
    if (source.isNull())
        return {};
    static std::atomic<std::uint64_t> calls{0};
    const std::uint64_t call = ++calls;
    try {
        const QImage image = source.format() == QImage::Format_RGBA8888
                                 ? source
                                 : source.convertToFormat(QImage::Format_RGBA8888);
        if (image.isNull())
            return {};
        const Layout layout = layoutFor(image);
        std::vector<EncodedBand> bands(std::size_t(layout.bandCount()));
        std::atomic<bool> failed{false};
        QByteArray bytes;
        Workers::shared().run(
            layout.bandCount(),
            [&](int band) {
                if (failed)
                    return;
                try {
                    // Each thread collects the chunks it encodes for this call in its own buffer, which stays
                    // untouched until the file is assembled.
                    if (workspace.chunksFor != call) {
                        workspace.chunks.clear();
                        workspace.chunksFor = call;
                    }
                    bands[std::size_t(band)] = encodeBandInto(image, layout, band, workspace.chunks);
                } catch (...) {
                    failed = true;
                }
            },
            [&] {
                if (!failed)
                    bytes = assembleBands(layout, bands, [](const EncodedBand& band) {
                        return std::span(band.data(), band.length);
                    });
            });
        return bytes;
    } catch (const std::bad_alloc&) {
        return {};
    }
}

} // namespace platform::png
