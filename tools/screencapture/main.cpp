// ombrix-screencapture: writes one rectangle of the X11 desktop as a PNG file.
//
//   ombrix-screencapture -x -R x,y,w,h -t png FILE
//
// The rectangle is in device pixels of the root window with the origin at the top left of the primary
// display (negative values reach displays to its left or above it). Exit status 0 means FILE holds the PNG;
// anything else is a failure, explained on standard error: 2 when this screen cannot be grabbed at all, so
// that trying again is no use, 1 for the rest. It links nothing but xcb and the PNG writer, so that it
// starts at once.
//
// With OMBRIX_SCREENCAPTURE_READ_FD naming a pipe it inherited, it writes one byte there once every pixel has
// come from the X server, before it has encoded and written them: from then on the screen may change.
#include "platform/png_encoder.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace {

constexpr int failedStatus = 1;
constexpr int unsupportedStatus = 2;

// Ends at once from any thread: nothing is left to write (standard error is unbuffered, and the file appears
// only when complete), and the static destructors would wait for threads that may be the caller.
[[noreturn]] void fail(const char* message, int status = failedStatus) {
    std::fprintf(stderr, "ombrix-screencapture: %s\n", message);
    std::_Exit(status);
}

struct Box {
    int x = 0, y = 0, width = 0, height = 0;

    bool isEmpty() const { return width <= 0 || height <= 0; }
    Box intersected(const Box& o) const {
        const int x0 = std::max(x, o.x), y0 = std::max(y, o.y);
        const int x1 = std::min(x + width, o.x + o.width), y1 = std::min(y + height, o.y + o.height);
        return {x0, y0, x1 - x0, y1 - y0};
    }
    bool operator==(const Box&) const = default;
};

struct Request {
    Box rect;
    std::string file;
};

// A whole decimal number, optionally negative, and nothing else.
bool parseInt(const std::string& text, int& value) {
    const size_t digits = text.size() - (text.starts_with('-') ? 1 : 0);
    if (digits == 0 || digits > 9)
        return false;
    for (size_t i = text.size() - digits; i < text.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    }
    value = std::atoi(text.c_str());
    return true;
}

std::optional<Box> parseRect(const std::string& text) {
    int values[4];
    size_t from = 0;
    for (int k = 0; k < 4; ++k) {
        const size_t comma = text.find(',', from);
        if ((k < 3) == (comma == std::string::npos))
            return std::nullopt;
        if (!parseInt(text.substr(from, comma == std::string::npos ? std::string::npos : comma - from),
                      values[k]))
            return std::nullopt;
        from = comma + 1;
    }
    const Box box{values[0], values[1], values[2], values[3]};
    if (box.isEmpty() || box.width > 32767 || box.height > 32767)
        return std::nullopt;
    return box;
}

std::optional<Request> parse(int argc, char** argv) {
    Request r;
    bool haveRect = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-x")
            continue;
        if (arg == "-R" && i + 1 < argc) {
            const std::optional<Box> rect = parseRect(argv[++i]);
            if (!rect)
                return std::nullopt;
            r.rect = *rect;
            haveRect = true;
        } else if (arg == "-t" && i + 1 < argc) {
            if (std::string(argv[++i]) != "png")
                return std::nullopt;
        } else if (!arg.empty() && arg[0] != '-' && i == argc - 1) {
            r.file = arg;
        } else {
            return std::nullopt;
        }
    }
    if (!haveRect || r.file.empty())
        return std::nullopt;
    return r;
}

// Writes every piece, however many the system takes in one call.
bool writeAll(int fd, std::span<const platform::png::Piece> pieces) {
    std::vector<iovec> parts;
    for (const platform::png::Piece& piece : pieces) {
        if (!piece.empty())
            parts.push_back({const_cast<unsigned char*>(piece.data()), piece.size()});
    }
    for (size_t first = 0; first < parts.size();) {
        ssize_t n = ::writev(fd, parts.data() + first, int(std::min<size_t>(parts.size() - first, IOV_MAX)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        for (; first < parts.size() && size_t(n) >= parts[first].iov_len; ++first)
            n -= ssize_t(parts[first].iov_len);
        if (n > 0) {
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + n;
            parts[first].iov_len -= size_t(n);
        }
    }
    return true;
}

// The file appears complete or not at all: a hidden temporary file beside it, renamed over it when written.
// It is not synced to the disk: the program reads it at once and keeps it only until the shot is saved, which
// writes the saved copy durably; after a crash of the system there is no capture left to come back to.
bool writeAtomically(const std::string& path, std::span<const platform::png::Piece> pieces) {
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temp = (slash == std::string::npos ? std::string() : dir) + "." + name + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    // Held while the temporary lives, as the program's own writes do: one nobody holds was left by a death.
    ::flock(fd, LOCK_EX);
    const mode_t mask = ::umask(0);
    ::umask(mask);
    bool ok = ::fchmod(fd, 0666 & ~mask) == 0 && writeAll(fd, pieces);
    ok = ok && ::rename(temp.c_str(), path.c_str()) == 0;
    const int error = errno;
    if (!ok)
        ::unlink(temp.c_str());
    ::close(fd);
    errno = error;
    return ok;
}

// Encodes the bands as their rows come and writes the file from the encoded bands where they lie; on failure
// the process ends with the reason.
void writePng(const platform::png::Layout& layout, const std::function<platform::png::Pixels(int)>& rowsOf,
              const std::function<void(int)>& done, const std::string& path) {
    std::optional<int> writeError;
    const bool written =
        platform::png::writeBands(layout, rowsOf, done, [&](std::span<const platform::png::Piece> pieces) {
            if (writeAtomically(path, pieces))
                return true;
            writeError = errno;
            return false;
        });
    if (!written)
        fail(writeError ? std::strerror(*writeError) : "cannot encode the PNG");
}

// The pipe to tell that the screen has been read, if the caller gave one; -1 otherwise. Anything else that
// variable may name is left alone.
int readPipe() {
    const char* value = std::getenv("OMBRIX_SCREENCAPTURE_READ_FD");
    int fd = -1;
    struct stat info {};
    if (!value || !parseInt(value, fd) || fd < 0 || ::fstat(fd, &info) != 0 || !S_ISFIFO(info.st_mode))
        return -1;
    return fd;
}

// Tells the caller, once, that the screen has been read. It may have gone: then it does not wait for this.
// The rest keeps its priority: on a busy machine a nicer tool would keep the user waiting for the shot.
void screenRead(int& fd) {
    if (fd < 0)
        return;
    const char byte = 1;
    while (::write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
    ::close(fd);
    fd = -1;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &std::free);
}

// Where the primary display's top left lies on the root window; the origin when RandR names no primary.
std::pair<int, int> primaryOrigin(xcb_connection_t* c, xcb_window_t root) {
    auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return {};
    auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return {};
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        if (it.data->primary)
            return {it.data->x, it.data->y};
    }
    return {};
}

// An RGBA image in memory of its own, for a rectangle that reaches beyond the desktop. Fresh pages cost a
// fault each, so the buffer asks for huge pages and every pixel is written exactly once.
class RgbaImage {
public:
    RgbaImage(int width, int height)
        : width(width), height(height), bytes(size_t(width) * size_t(height) * 4) {
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            fail("out of memory");
        ::madvise(memory, bytes, MADV_HUGEPAGE);
    }
    RgbaImage(const RgbaImage&) = delete;
    RgbaImage& operator=(const RgbaImage&) = delete;
    ~RgbaImage() { ::munmap(memory, bytes); }

    uint32_t* row(int y) { return static_cast<uint32_t*>(memory) + size_t(y) * size_t(width); }
    platform::png::Pixels pixels() const {
        return {static_cast<const unsigned char*>(memory), size_t(width) * 4, width, height};
    }

    const int width, height;

private:
    size_t bytes;
    void* memory = nullptr;
};

// The server's 32-bit words 0x00RRGGBB, stored little-endian, as RGBA bytes.
void toRgba(const uint32_t* from, uint32_t* to, int count) {
    for (int i = 0; i < count; ++i) {
        const uint32_t v = from[i];
        to[i] = 0xff000000u | (v & 0x0000ff00u) | ((v >> 16) & 0xffu) | ((v & 0xffu) << 16);
    }
}

// Checks that the server keeps the root's pixels as 32-bit little-endian words, 0x00RRGGBB.
void requireWordPixels(xcb_connection_t* c, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool words = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        words = words || (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32);
    if ((screen->root_depth != 24 && screen->root_depth != 32) || !words ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST) {
        char message[96];
        std::snprintf(message, sizeof message, "unsupported screen format: depth %d, %s byte order",
                      screen->root_depth,
                      setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST ? "LSB" : "MSB");
        fail(message, unsupportedStatus);
    }
}

// The rectangle's rows in strips, one per band the encoder takes. The server sends them in pieces small
// enough that its replies fit the connection's socket, and a thread of ours takes each piece off at once into
// the strip's place: a reply larger than the socket, or one left unread, waits in the server's output
// buffer, which grows into fresh memory of the server's for every grab (its page faults cost the server more
// than the copying). Only a few strips are held at a time; asked for all at once, the strips the encoder
// has not reached would pile up in memory. A fresh shared-memory segment would cost a page fault per 4 KiB
// on the server's side every time this one-shot process runs.
class Strips {
public:
    // `allRead` runs on the reading thread once the last piece has come.
    Strips(xcb_connection_t* c, const xcb_screen_t* screen, const Box& box, int stripRows,
           std::function<void()> allRead)
        : connection(c), root(screen->root), box(box), rows(stripRows), allRead(std::move(allRead)),
          count((box.height + stripRows - 1) / stripRows),
          pieceRows(std::clamp(pieceBytes / (box.width * 4), 1, stripRows)),
          stripBytes(size_t(stripRows) * size_t(box.width) * 4), slotOf(size_t(count), -1) {
        requireWordPixels(c, screen);
        const int slots = std::min(held, count);
        // In huge pages where the system has them, all mapped at once: a process pays for every page it
        // touches first, far more under virtualisation than copying into it costs.
        constexpr size_t huge = size_t(2) << 20;
        mapped = size_t(slots) * stripBytes + huge;
        void* start = ::mmap(nullptr, mapped, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (start == MAP_FAILED)
            fail("out of memory");
        mapping = start;
        memory = reinterpret_cast<void*>((reinterpret_cast<uintptr_t>(start) + huge - 1) & ~(huge - 1));
        ::madvise(memory, size_t(slots) * stripBytes, MADV_HUGEPAGE);
        ::madvise(memory, size_t(slots) * stripBytes, MADV_POPULATE_WRITE);
        for (int k = slots - 1; k >= 0; --k)
            freeSlots.push_back(k);
        reader = std::thread([this] { read(); });
    }
    ~Strips() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        changed.notify_all();
        reader.join();
        ::munmap(mapping, mapped);
    }
    Strips(const Strips&) = delete;
    Strips& operator=(const Strips&) = delete;

    // Waits for strip `i`; any thread may take a strip, each one once. Its words stay valid until `drop`.
    const uint32_t* take(int i) {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return received > i || failed; });
        if (failed)
            fail("the X server did not return the pixels");
        return reinterpret_cast<const uint32_t*>(slot(slotOf[size_t(i)]));
    }
    void drop(int i) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            freeSlots.push_back(slotOf[size_t(i)]);
        }
        changed.notify_all();
    }

private:
    // A reply of this size or less goes into the socket whole (its buffer holds about 200 KiB); a few of them
    // in flight keep the server busy while ours are copied.
    static constexpr int pieceBytes = 64 << 10;
    static constexpr int inFlight = 3;
    // Strips held at once, those being encoded included: enough that the encoding threads never wait.
    static constexpr int held = 6;

    unsigned char* slot(int k) const { return static_cast<unsigned char*>(memory) + size_t(k) * stripBytes; }
    int stripHeight(int strip) const { return std::min(rows, box.height - strip * rows); }
    int piecesOf(int strip) const { return (stripHeight(strip) + pieceRows - 1) / pieceRows; }

    // Asks for the pieces in order, a few ahead of those taken off the connection, each strip's once it has a
    // place; copies each piece there as it comes.
    void read() {
        std::deque<std::pair<xcb_get_image_cookie_t, std::pair<int, int>>> pending; // strip, piece
        int nextStrip = 0, nextPiece = 0;
        std::vector<int> left(static_cast<size_t>(count));
        while (true) {
            while (pending.size() < size_t(inFlight) && nextStrip < count) {
                if (nextPiece == 0) {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (freeSlots.empty()) {
                        if (!pending.empty())
                            break;
                        changed.wait(lock, [&] { return stopping || !freeSlots.empty(); });
                        if (stopping)
                            return;
                    }
                    slotOf[size_t(nextStrip)] = freeSlots.back();
                    freeSlots.pop_back();
                    left[size_t(nextStrip)] = piecesOf(nextStrip);
                }
                const int top = nextStrip * rows + nextPiece * pieceRows;
                const int height = std::min(pieceRows, (nextStrip * rows + stripHeight(nextStrip)) - top);
                pending.emplace_back(xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, root, int16_t(box.x),
                                                   int16_t(box.y + top), uint16_t(box.width), uint16_t(height),
                                                   ~0u),
                                     std::pair{nextStrip, nextPiece});
                if (++nextPiece == piecesOf(nextStrip)) {
                    ++nextStrip;
                    nextPiece = 0;
                }
            }
            if (pending.empty())
                return;
            xcb_flush(connection);
            const auto [cookie, where] = pending.front();
            pending.pop_front();
            const auto [strip, piece] = where;
            xcb_generic_error_t* error = nullptr;
            xcb_get_image_reply_t* r = xcb_get_image_reply(connection, cookie, &error);
            const int top = piece * pieceRows;
            const size_t bytes = size_t(std::min(pieceRows, stripHeight(strip) - top)) * size_t(box.width) * 4;
            const bool bad = !r || error || size_t(xcb_get_image_data_length(r)) < bytes;
            if (!bad)
                std::memcpy(slot(slotOf[size_t(strip)]) + size_t(top) * size_t(box.width) * 4,
                            xcb_get_image_data(r), bytes);
            std::free(r);
            std::free(error);
            if (bad || --left[size_t(strip)] == 0) {
                // Told before the last strip is handed on, so the caller hears of it before the file appears.
                if (!bad && strip + 1 == count)
                    allRead();
                {
                    std::lock_guard<std::mutex> lock(mutex);
                    if (bad)
                        failed = true;
                    else
                        received = strip + 1;
                }
                changed.notify_all();
                if (bad)
                    return;
            }
        }
    }

    xcb_connection_t* connection;
    const xcb_window_t root;
    const Box box;
    const int rows;
    const std::function<void()> allRead;
    const int count;
    const int pieceRows;
    const size_t stripBytes;
    void* memory = nullptr;
    void* mapping = nullptr;
    size_t mapped = 0;
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> slotOf;
    std::vector<int> freeSlots;
    int received = 0;
    bool failed = false;
    bool stopping = false;
    std::thread reader;
};

// Encodes a rectangle of the desktop straight from the server's words, each band as soon as its rows have
// arrived, into the file at `path`.
void encodeStreaming(xcb_connection_t* c, const xcb_screen_t* screen, const Box& box, const std::string& path,
                     int& readFd) {
    using platform::png::Pixels;
    const platform::png::Layout layout = platform::png::layoutFor(
        Pixels{nullptr, size_t(box.width) * 4, box.width, box.height, Pixels::Order::bgrx});
    Strips strips(c, screen, box, layout.bandRows, [&] { screenRead(readFd); });
    writePng(
        layout,
        [&](int band) {
            return Pixels{reinterpret_cast<const unsigned char*>(strips.take(band)),
                          size_t(box.width) * 4,
                          box.width,
                          box.height,
                          Pixels::Order::bgrx,
                          band * layout.bandRows};
        },
        [&](int band) { strips.drop(band); }, path);
}

} // namespace

int main(int argc, char** argv) {
    // The strips come in large replies; kept on the heap, a freed one's pages serve the next instead of
    // fresh pages that each cost a fault. One heap for every thread, as either encoding thread may read a
    // reply.
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    mallopt(M_TRIM_THRESHOLD, 128 << 20);
    mallopt(M_ARENA_MAX, 1);
    const std::optional<Request> request = parse(argc, argv);
    if (!request)
        fail("usage: ombrix-screencapture -x -R x,y,w,h -t png FILE");

    int screenNumber = 0;
    xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        fail("cannot connect to the X server");
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && it.rem; ++i)
        xcb_screen_next(&it);
    const xcb_screen_t* screen = it.data;

    // The part of the rectangle that lies on the root window; the rest (beyond every display) stays black.
    const auto [ox, oy] = primaryOrigin(c, screen->root);
    const Box wanted{request->rect.x + ox, request->rect.y + oy, request->rect.width, request->rect.height};
    const Box visible = wanted.intersected({0, 0, screen->width_in_pixels, screen->height_in_pixels});
    if (visible.isEmpty())
        fail("the rectangle lies outside every display");

    int readFd = readPipe();
    if (visible == wanted) {
        encodeStreaming(c, screen, visible, request->file, readFd);
    } else {
        // Beyond the desktop the picture is black; this rare case is put together whole first.
        RgbaImage padded(wanted.width, wanted.height);
        for (int y = 0; y < padded.height; ++y)
            std::fill_n(padded.row(y), padded.width, 0xff000000u);
        Strips strips(c, screen, visible, visible.height, [&] { screenRead(readFd); });
        const uint32_t* words = strips.take(0);
        for (int y = 0; y < visible.height; ++y)
            toRgba(words + size_t(y) * size_t(visible.width),
                   padded.row(visible.y - wanted.y + y) + (visible.x - wanted.x), visible.width);
        const platform::png::Pixels pixels = padded.pixels();
        writePng(
            platform::png::layoutFor(pixels), [&](int) { return pixels; }, [](int) {}, request->file);
    }
    // The system takes the memory and the connection back at once, sooner than the codec's threads could be
    // stopped and their buffers freed one by one; the program is waiting for this exit.
    std::_Exit(0);
}
