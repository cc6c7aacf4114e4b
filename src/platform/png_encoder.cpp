#include "png_encoder.h"

#include "png_decoder.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <sys/mman.h>
#include <system_error>
#include <thread>
#include <unistd.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__)
#include <tmmintrin.h>
#endif
#include <isa-l/crc.h>
#include <isa-l/igzip_lib.h>

namespace platform::png {

namespace {

constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

// Rows per band: small enough that a later re-encoding of one band is cheap, large enough that the
// restarted compression at each band costs almost nothing in file size.
constexpr int bandTargetBytes = 1 << 20;

// Screenshots are mostly flat areas and repeated glyphs, which the fastest level already finds; ISA-L's
// fast levels compress them several times faster than zlib's, to about the size zlib's default gives.
constexpr int compressionLevel = 1;
constexpr std::uint32_t compressionWorkspace = ISAL_DEF_LVL1_DEFAULT;

// The two row filters used: the difference to the pixel on the left, or to the one above.
enum Filter : unsigned char { sub = 1, up = 2 };

void writeBigEndian(unsigned char* p, std::uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 24);
    p[1] = static_cast<unsigned char>(v >> 16);
    p[2] = static_cast<unsigned char>(v >> 8);
    p[3] = static_cast<unsigned char>(v);
}

std::uint32_t crc32(const unsigned char* data, std::size_t length) {
    return crc32_gzip_refl(0, data, length);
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

// The X server's words as RGB samples, from pixel `x` on.
void packBgrx(const unsigned char* pixels, int x, int width, unsigned char* out) {
    for (; x < width; ++x) {
        out[3 * x] = pixels[4 * x + 2];
        out[3 * x + 1] = pixels[4 * x + 1];
        out[3 * x + 2] = pixels[4 * x];
    }
}

#if defined(__x86_64__)
// Byte by byte, this was the largest part of encoding a grabbed screen; one shuffle orders four pixels.
__attribute__((target("ssse3"))) void packBgrxShuffled(const unsigned char* pixels, int width,
                                                       unsigned char* out) {
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    int x = 0;
    // Each store writes 16 bytes, of which the next store overwrites the last 4: the shuffled groups stop
    // where that would pass the row's end.
    for (; x + 6 <= width; x += 4) {
        const __m128i words = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pixels + 4 * x));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 3 * x), _mm_shuffle_epi8(words, order));
    }
    packBgrx(pixels, x, width, out);
}

// Asked before any other static initialiser might pack a row.
const bool canShuffle = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
}();
#endif

// The pixels of one image row in the file's sample layout (RGBA, or RGB for opaque images).
void packRow(const unsigned char* pixels, int width, bool alpha, Pixels::Order order, unsigned char* out) {
    if (order == Pixels::Order::bgrx) {
#if defined(__x86_64__)
        if (canShuffle) {
            packBgrxShuffled(pixels, width, out);
            return;
        }
#endif
        packBgrx(pixels, 0, width, out);
        return;
    }
    if (alpha || width == 0) {
        std::memcpy(out, pixels, std::size_t(width) * (alpha ? 4 : 3));
        return;
    }
    // Whole pixels are copied; each one's alpha byte is overwritten by the next pixel.
    for (int x = 0; x + 1 < width; ++x)
        std::memcpy(out + 3 * x, pixels + 4 * x, 4);
    std::memcpy(out + 3 * (width - 1), pixels + 4 * (width - 1), 3);
}

bool opaque(const Pixels& image) {
    for (int y = 0; y < image.height; ++y) {
        const unsigned char* row = image.row(y);
        unsigned char all = 0xff;
        for (int x = 0; x < image.width; ++x)
            all &= row[4 * x + 3];
        if (all != 0xff)
            return false;
    }
    return true;
}

// Bytes that grow without being cleared first: the output of a band is written once, so zero-filling the
// room reserved for it would only cost time.
// Memory mapped with all its pages at once: one call instead of a page fault for every 4 KiB, which on a
// virtual machine costs more than filling the pages.
struct Unmap {
    std::size_t size = 0;
    void operator()(unsigned char* p) const { ::munmap(p, size); }
};
using Memory = std::unique_ptr<unsigned char[], Unmap>;

Memory freshMemory(std::size_t size) {
    void* p =
        ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    if (p == MAP_FAILED)
        throw std::bad_alloc();
    return Memory(static_cast<unsigned char*>(p), Unmap{size});
}

class Buffer {
public:
    // Room for `extra` more bytes after the current end; returns where they start.
    unsigned char* reserve(std::size_t extra) {
        if (used + extra > capacity) {
            const std::size_t grown = std::max(used + extra, capacity + capacity / 2);
            if (bytes)
                grow(grown);
            else
                bytes = freshMemory(grown);
            capacity = grown;
        }
        return bytes.get() + used;
    }
    void commit(std::size_t n) { used += n; }
    void clear() { used = 0; }
    const unsigned char* data() const { return bytes.get(); }
    std::size_t size() const { return used; }

private:
    // The kernel moves the pages that hold the bytes so far instead of copying them, and the new ones come
    // in one call rather than a fault each (where the kernel cannot, they come on first touch).
    void grow(std::size_t size) {
        void* moved = ::mremap(bytes.get(), capacity, size, MREMAP_MAYMOVE);
        if (moved == MAP_FAILED)
            throw std::bad_alloc();
        static_cast<void>(bytes.release());
        bytes = Memory(static_cast<unsigned char*>(moved), Unmap{size});
        const std::size_t page = std::size_t(::sysconf(_SC_PAGESIZE));
        const std::size_t kept = (capacity + page - 1) / page * page;
        if (kept < size)
            ::madvise(bytes.get() + kept, size - kept, MADV_POPULATE_WRITE);
    }

    Memory bytes;
    std::size_t used = 0;
    std::size_t capacity = 0;
};

// Buffers each encoding thread keeps, so that encoding a large image does not fault in fresh memory for
// every band: on a busy machine that costs as much as the compression itself.
struct Workspace {
    // Scratch memory that only grows, never cleared: every byte is written before it is read.
    class Scratch {
    public:
        unsigned char* ensure(std::size_t size) {
            if (size > capacity) {
                bytes = freshMemory(size);
                capacity = size;
            }
            return bytes.get();
        }
        unsigned char* get() const { return bytes.get(); }

    private:
        Memory bytes;
        std::size_t capacity = 0;
    };

    Scratch rows;
    Scratch filtered;
    Scratch levelBuffer;
    // The chunks this thread encoded for the current `encode` call.
    Buffer chunks;
    std::uint64_t chunksFor = 0;
    // The one chunk a band handed straight to its caller is built in.
    Buffer single;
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
    // Cleared for every band, so that what this thread compressed before cannot change the bytes.
    std::memset(workspace.levelBuffer.ensure(compressionWorkspace), 0, compressionWorkspace);
    isal_zstream stream;
    isal_deflate_init(&stream);
    stream.level = compressionLevel;
    stream.level_buf = workspace.levelBuffer.get();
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
EncodedBand encodeBandInto(const Pixels& image, const Layout& layout, int band, Buffer& out) {
    const int bpp = layout.alpha ? 4 : 3;
    const std::size_t rowBytes = std::size_t(layout.width) * bpp;
    const int first = band * layout.bandRows;
    const int last = std::min(first + layout.bandRows, layout.height);
    const std::size_t rawLength = std::size_t(last - first) * (rowBytes + 1);

    // The previous and current rows in the file's layout.
    unsigned char* previous = workspace.rows.ensure(2 * rowBytes);
    unsigned char* current = previous + rowBytes;
    unsigned char* row = workspace.filtered.ensure(rawLength);
    const std::size_t pixel = std::min<std::size_t>(bpp, rowBytes);
    for (int y = first; y < last; ++y, row += rowBytes + 1) {
        packRow(image.row(y), layout.width, layout.alpha, image.order, current);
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
    const std::size_t length = compress(workspace.filtered.get(), rawLength, chunk + 8, room);
    writeBigEndian(chunk, std::uint32_t(length));
    std::memcpy(chunk + 4, "IDAT", 4);
    writeBigEndian(chunk + 8 + length, crc32(chunk + 4, 4 + length));
    EncodedBand result{&out, out.size(), length + 12, isal_adler32(1, workspace.filtered.get(), rawLength),
                       std::int64_t(rawLength)};
    out.commit(length + 12);
    return result;
}

// Writes one chunk at `out`; returns the bytes written.
std::size_t putChunk(unsigned char* out, const char* type, const unsigned char* body, std::uint32_t length) {
    writeBigEndian(out, length);
    std::memcpy(out + 4, type, 4);
    if (length)
        std::memcpy(out + 8, body, length);
    writeBigEndian(out + 8 + length, crc32(out + 4, 4 + length));
    return 12 + std::size_t(length);
}

// Threads kept for the program's lifetime, one per further core, so that their buffers stay warm.
class Workers {
public:
    static Workers& shared() {
        static Workers workers;
        return workers;
    }
    // Whether the threads have been started, without starting them.
    static bool started() { return startedOnce.load(); }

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

    // Calls `work` once on every kept thread and then on the calling one, after any running call.
    void everyThread(const std::function<void()>& work) {
        std::unique_lock<std::mutex> exclusive(running);
        if (!threads.empty()) {
            {
                std::lock_guard<std::mutex> lock(mutex);
                chore = &work;
                jobCount = 0;
                next = 0;
                pending = threads.size();
                ++generation;
            }
            wake.notify_all();
            std::unique_lock<std::mutex> lock(mutex);
            finished.wait(lock, [this] { return pending == 0; });
            chore = nullptr;
        }
        work();
    }

    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

private:
    Workers() {
        startedOnce = true;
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
            const std::function<void()>* own = chore;
            lock.unlock();
            if (own)
                (*own)();
            else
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
    const std::function<void()>* chore = nullptr;
    static inline std::atomic<bool> startedOnce{false};
    int jobCount = 0;
    std::atomic<int> next{0};
    std::size_t pending = 0;
    std::uint64_t generation = 0;
    bool stopping = false;
};

} // namespace

// As zlib's adler32_combine computes it.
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

Layout layoutOf(int width, int height, bool alpha) {
    Layout layout;
    layout.width = width;
    layout.height = height;
    layout.alpha = alpha;
    const int rowBytes = layout.width * (layout.alpha ? 4 : 3) + 1;
    layout.bandRows = std::clamp(bandTargetBytes / rowBytes, 1, std::max(layout.height, 1));
    return layout;
}

Layout layoutFor(const Pixels& image) {
    return layoutOf(image.width, image.height, image.order == Pixels::Order::rgba && !opaque(image));
}

void onEveryCore(int count, const std::function<void(int)>& work) {
    Workers::shared().run(count, work, [] {});
}

void releaseWorkspaces() {
    const auto release = [] {
        workspace = Workspace();
        releaseReadingWorkspace();
    };
    if (Workers::started())
        Workers::shared().everyThread(release);
    else
        release();
}

BandChunk encodeBand(const Pixels& pixels, const Layout& layout, int band,
                     std::vector<unsigned char>& chunk) {
    Buffer out;
    const EncodedBand encoded = encodeBandInto(pixels, layout, band, out);
    chunk.assign(encoded.data(), encoded.data() + encoded.length);
    return {chunk, encoded.adler, encoded.rawLength};
}

bool encodeSome(const Pixels& pixels, const Layout& layout, std::span<const int> which,
                const std::function<void(std::size_t i, const BandChunk& chunk)>& take) {
    std::atomic<bool> failed{false};
    try {
        onEveryCore(int(which.size()), [&](int i) {
            if (failed)
                return;
            try {
                workspace.single.clear();
                const EncodedBand band =
                    encodeBandInto(pixels, layout, which[std::size_t(i)], workspace.single);
                take(std::size_t(i), {{band.data(), band.length}, band.adler, band.rawLength});
            } catch (...) {
                failed = true;
            }
        });
    } catch (const std::bad_alloc&) {
        return false;
    }
    return !failed;
}

namespace {

// The file: signature, header, the bands' chunks between the zlib header and the closing empty block with
// the checksum, so that every band is the same bytes wherever it stands, and the end marker.
constexpr std::size_t headSize = sizeof signature + (12 + 13) + (12 + 2);
constexpr std::size_t tailSize = (12 + 6) + 12;

void putHead(const Layout& layout, unsigned char* out) {
    std::memcpy(out, signature, sizeof signature);
    out += sizeof signature;
    unsigned char header[13];
    writeBigEndian(header, std::uint32_t(layout.width));
    writeBigEndian(header + 4, std::uint32_t(layout.height));
    header[8] = 8;
    header[9] = layout.alpha ? 6 : 2;
    header[10] = header[11] = header[12] = 0;
    out += putChunk(out, "IHDR", header, sizeof header);
    const unsigned char zlibHeader[2] = {0x78, 0x01};
    putChunk(out, "IDAT", zlibHeader, sizeof zlibHeader);
}

void putTail(std::span<const BandChunk> bands, unsigned char* out) {
    std::uint32_t adler = 1;
    for (const BandChunk& band : bands)
        adler = adlerCombine(adler, band.adler, std::uint64_t(band.rawLength));
    unsigned char trailer[6] = {0x03, 0x00};
    writeBigEndian(trailer + 2, adler);
    out += putChunk(out, "IDAT", trailer, sizeof trailer);
    putChunk(out, "IEND", nullptr, 0);
}

// Encodes every band on every core, then hands the chunks in order to `finish` on the calling thread, while
// they are still where the encoding threads put them.
bool encodeAll(const Layout& layout, const std::function<Pixels(int band)>& rowsOf,
               const std::function<void(int band)>& done,
               const std::function<bool(std::span<const BandChunk>)>& finish) {
    static std::atomic<std::uint64_t> calls{0};
    const std::uint64_t call = ++calls;
    try {
        std::vector<EncodedBand> bands(std::size_t(layout.bandCount()));
        std::atomic<bool> failed{false};
        bool finished = false;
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
                    bands[std::size_t(band)] = encodeBandInto(rowsOf(band), layout, band, workspace.chunks);
                    done(band);
                } catch (...) {
                    failed = true;
                }
            },
            [&] {
                if (failed)
                    return;
                std::vector<BandChunk> chunks;
                chunks.reserve(bands.size());
                for (const EncodedBand& band : bands)
                    chunks.push_back({{band.data(), band.length}, band.adler, band.rawLength});
                finished = finish(chunks);
            });
        return finished;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace

std::size_t assembledSize(std::span<const BandChunk> bands) {
    std::size_t total = headSize + tailSize;
    for (const BandChunk& band : bands)
        total += band.chunk.size();
    return total;
}

void assembleInto(const Layout& layout, std::span<const BandChunk> bands, unsigned char* out) {
    putHead(layout, out);
    out += headSize;
    for (const BandChunk& band : bands) {
        std::memcpy(out, band.chunk.data(), band.chunk.size());
        out += band.chunk.size();
    }
    putTail(bands, out);
}

bool encodeBands(const Layout& layout, const std::function<Pixels(int band)>& rowsOf,
                 const std::function<void(int band)>& done,
                 const std::function<unsigned char*(std::size_t)>& allocate) {
    return encodeAll(layout, rowsOf, done, [&](std::span<const BandChunk> chunks) {
        unsigned char* out = allocate(assembledSize(chunks));
        if (out)
            assembleInto(layout, chunks, out);
        return out != nullptr;
    });
}

bool writeBands(const Layout& layout, const std::function<Pixels(int band)>& rowsOf,
                const std::function<void(int band)>& done,
                const std::function<bool(std::span<const Piece>)>& write) {
    return encodeAll(layout, rowsOf, done, [&](std::span<const BandChunk> chunks) {
        unsigned char head[headSize];
        unsigned char tail[tailSize];
        putHead(layout, head);
        putTail(chunks, tail);
        std::vector<Piece> pieces;
        pieces.reserve(chunks.size() + 2);
        pieces.emplace_back(head, headSize);
        for (const BandChunk& band : chunks)
            pieces.push_back(band.chunk);
        pieces.emplace_back(tail, tailSize);
        return write(pieces);
    });
}

bool encode(const Pixels& image, const std::function<unsigned char*(std::size_t)>& allocate) {
    if (!image.data || image.width <= 0 || image.height <= 0)
        return false;
    try {
        return encodeBands(
            layoutFor(image), [&](int) { return image; }, [](int) {}, allocate);
    } catch (const std::bad_alloc&) {
        return false;
    }
}

} // namespace platform::png
