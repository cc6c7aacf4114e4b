// ombrix-screencapture: writes one rectangle of the X11 desktop as a PNG file.
//
//   ombrix-screencapture -x -R x,y,w,h -t png FILE
//
// The rectangle is in points with the origin at the top left of the primary display (negative values reach
// displays to its left or above it). Exit status 0 means FILE holds the PNG; anything else is a failure,
// explained on standard error.
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/png_codec.h"

#include <QByteArray>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace {

struct Request {
    int x = 0, y = 0, width = 0, height = 0;
    QString file;
};

[[noreturn]] void fail(const char* message) {
    std::fprintf(stderr, "ombrix-screencapture: %s\n", message);
    std::exit(1);
}

std::optional<Request> parse(int argc, char** argv) {
    Request r;
    bool haveRect = false;
    for (int i = 1; i < argc; ++i) {
        const QByteArray arg = argv[i];
        if (arg == "-x")
            continue;
        if (arg == "-R" && i + 1 < argc) {
            const QList<QByteArray> parts = QByteArray(argv[++i]).split(',');
            if (parts.size() != 4)
                return std::nullopt;
            bool ok[4];
            r.x = parts[0].toInt(&ok[0]);
            r.y = parts[1].toInt(&ok[1]);
            r.width = parts[2].toInt(&ok[2]);
            r.height = parts[3].toInt(&ok[3]);
            if (!(ok[0] && ok[1] && ok[2] && ok[3]) || r.width <= 0 || r.height <= 0)
                return std::nullopt;
            haveRect = true;
        } else if (arg == "-t" && i + 1 < argc) {
            if (QByteArray(argv[++i]) != "png")
                return std::nullopt;
        } else if (!arg.startsWith('-') && i == argc - 1) {
            r.file = QFile::decodeName(arg);
        } else {
            return std::nullopt;
        }
    }
    if (!haveRect || r.file.isEmpty())
        return std::nullopt;
    return r;
}

template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;

template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &std::free);
}

// Where the primary display's top left lies on the root window; the origin when RandR names no primary.
QPoint primaryOrigin(xcb_connection_t* c, xcb_window_t root) {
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

// One RGBA image in memory of its own. Fresh pages cost a fault each, and faults dominate a grab, so the
// buffer asks for huge pages and every pixel is written exactly once.
class Pixels {
public:
    Pixels(int width, int height) : width(width), height(height), bytes(size_t(width) * size_t(height) * 4) {
        memory = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            fail("out of memory");
        ::madvise(memory, bytes, MADV_HUGEPAGE);
    }
    Pixels(const Pixels&) = delete;
    Pixels& operator=(const Pixels&) = delete;
    ~Pixels() { ::munmap(memory, bytes); }

    uint32_t* row(int y) { return static_cast<uint32_t*>(memory) + size_t(y) * size_t(width); }
    QImage image() {
        return QImage(static_cast<uchar*>(memory), width, height, width * 4, QImage::Format_RGBA8888);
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

// Copies the rectangle (x, y, w, h) of the root window, which must lie inside it, to `out` at (dx, dy).
void grab(xcb_connection_t* c, const xcb_screen_t* screen, int x, int y, int w, int h, Pixels& out, int dx,
          int dy) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    bool words = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f))
        words = words || (f.data->depth == screen->root_depth && f.data->bits_per_pixel == 32);
    if ((screen->root_depth != 24 && screen->root_depth != 32) || !words ||
        setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        fail("unsupported screen format");
    const size_t bytes = size_t(w) * size_t(h) * 4;

    auto shmVersion = reply(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
    if (shmVersion) {
        const int id = ::shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id >= 0) {
            void* memory = ::shmat(id, nullptr, SHM_RDONLY); // the server writes, we only read
            ::shmctl(id, IPC_RMID, nullptr);                 // gone as soon as both sides detach
            if (memory != reinterpret_cast<void*>(-1)) {
                const xcb_shm_seg_t seg = xcb_generate_id(c);
                xcb_generic_error_t* error =
                    xcb_request_check(c, xcb_shm_attach_checked(c, seg, uint32_t(id), false));
                if (!error) {
                    auto r = reply(xcb_shm_get_image_reply(
                        c,
                        xcb_shm_get_image(c, screen->root, int16_t(x), int16_t(y), uint16_t(w), uint16_t(h),
                                          ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, seg, 0),
                        &error));
                    xcb_shm_detach(c, seg);
                    if (r && !error) {
                        const auto* words = static_cast<const uint32_t*>(memory);
                        for (int row = 0; row < h; ++row)
                            toRgba(words + size_t(row) * size_t(w), out.row(dy + row) + dx, w);
                        ::shmdt(memory);
                        return;
                    }
                }
                std::free(error);
                ::shmdt(memory);
            }
        }
    }

    // Without shared memory (a remote display): the same pixels through the connection, in strips that stay
    // within the request size limit.
    const int strip = std::max(1, int((xcb_get_maximum_request_length(c) * 4u - 64u) / (unsigned(w) * 4u)));
    for (int top = 0; top < h; top += strip) {
        const int rows = std::min(strip, h - top);
        xcb_generic_error_t* error = nullptr;
        auto r =
            reply(xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, int16_t(x),
                                                    int16_t(y + top), uint16_t(w), uint16_t(rows), ~0u),
                                      &error));
        if (!r || error || xcb_get_image_data_length(r.get()) < w * rows * 4)
            fail("the X server did not return the pixels");
        const auto* words = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r.get()));
        for (int row = 0; row < rows; ++row)
            toRgba(words + size_t(row) * size_t(w), out.row(dy + top + row) + dx, w);
    }
}

} // namespace

int main(int argc, char** argv) {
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
    const QPoint origin = primaryOrigin(c, screen->root);
    const QRect wanted(request->x + origin.x(), request->y + origin.y(), request->width, request->height);
    const QRect visible = wanted.intersected(QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels));
    if (visible.isEmpty())
        fail("the rectangle lies outside every display");

    Pixels shot(wanted.width(), wanted.height());
    if (visible != wanted) {
        for (int y = 0; y < shot.height; ++y)
            std::fill_n(shot.row(y), shot.width, 0xff000000u);
    }
    grab(c, screen, visible.x(), visible.y(), visible.width(), visible.height(), shot,
         visible.x() - wanted.x(), visible.y() - wanted.y());
    xcb_disconnect(c);

    const QByteArray png = platform::png::encode(shot.image());
    if (png.isEmpty())
        fail("cannot encode the PNG");
    try {
        platform::writeFileAtomically(request->file, png);
    } catch (const platform::PlatformError& error) {
        fail(error.what());
    }
    return 0;
}
