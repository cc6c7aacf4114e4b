#include "shared_memory_grab.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <limits>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>

namespace platform {

struct SharedMemoryGrab::Segment {
    xcb_connection_t* connection = nullptr; // none once the grabber is gone: the server side is detached
    uint32_t id = 0;
    uchar* address = nullptr;
    qsizetype size = 0;
    std::atomic<bool> inUse{false};

    ~Segment() {
        if (address)
            shmdt(address);
    }
};

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&free)>;
template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &free);
}

// The root's pixels are read one to one into an RGB32 image only when the server stores them as 32-bit
// little-endian words of 8-bit red, green and blue.
bool rootIsXrgb32(xcb_connection_t* c, const xcb_screen_t* screen) {
    const xcb_setup_t* setup = xcb_get_setup(c);
    if (setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST || screen->root_depth != 24)
        return false;
    bool thirtyTwoBits = false;
    for (auto f = xcb_setup_pixmap_formats_iterator(setup); f.rem; xcb_format_next(&f)) {
        if (f.data->depth == 24)
            thirtyTwoBits = f.data->bits_per_pixel == 32;
    }
    if (!thirtyTwoBits)
        return false;
    for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d)) {
        for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
            if (v.data->visual_id == screen->root_visual)
                return v.data->red_mask == 0xff0000 && v.data->green_mask == 0xff00 &&
                       v.data->blue_mask == 0xff;
        }
    }
    return false;
}

// Called when the last copy of a grabbed image goes: the segment may be written again.
void giveBack(void* info) {
    auto* holder = static_cast<std::shared_ptr<SharedMemoryGrab::Segment>*>(info);
    (*holder)->inUse = false;
    delete holder;
}

} // namespace

SharedMemoryGrab::SharedMemoryGrab(xcb_connection_t* connection) : connection(connection) {
    if (!connection)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
    rootRect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_shm_id);
    if (!extension || !extension->present || !rootIsXrgb32(connection, screen))
        return;
    auto version = reply(xcb_shm_query_version_reply(connection, xcb_shm_query_version(connection), nullptr));
    available = version != nullptr;
}

SharedMemoryGrab::~SharedMemoryGrab() {
    for (const auto& segment : segments) {
        xcb_shm_detach(connection, segment->id);
        segment->connection = nullptr;
    }
    if (!segments.empty())
        xcb_flush(connection);
}

std::shared_ptr<SharedMemoryGrab::Segment> SharedMemoryGrab::freeSegment(qsizetype bytes) {
    std::shared_ptr<Segment> best;
    for (const auto& segment : segments) {
        if (!segment->inUse && segment->size >= bytes && (!best || segment->size < best->size))
            best = segment;
    }
    if (best)
        return best;
    // Free segments too small for this display are of no more use: the display they were made for changed.
    dropFreeSegments(bytes);

    const int shmid = shmget(IPC_PRIVATE, size_t(bytes), IPC_CREAT | 0600);
    if (shmid < 0)
        return nullptr;
    auto segment = std::make_shared<Segment>();
    void* address = shmat(shmid, nullptr, 0);
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(shmid, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->address = static_cast<uchar*>(address);
    segment->size = bytes;
    segment->id = xcb_generate_id(connection);
    const xcb_void_cookie_t attached = xcb_shm_attach_checked(connection, segment->id, uint32_t(shmid), 0);
    Reply<xcb_generic_error_t> error = reply(xcb_request_check(connection, attached));
    // Marked for removal at once: it goes when both sides have detached, even if the program is killed.
    shmctl(shmid, IPC_RMID, nullptr);
    if (error)
        return nullptr;
    segment->connection = connection;
    segments.push_back(segment);
    return segment;
}

void SharedMemoryGrab::dropFreeSegments(qsizetype bytes) {
    std::erase_if(segments, [&](const std::shared_ptr<Segment>& s) {
        if (s->inUse || s->size >= bytes)
            return false;
        xcb_shm_detach(connection, s->id);
        s->connection = nullptr;
        return true;
    });
}

void SharedMemoryGrab::release() {
    dropFreeSegments(std::numeric_limits<qsizetype>::max());
    if (connection)
        xcb_flush(connection);
}

QImage SharedMemoryGrab::grab(const QRect& rect) {
    return read(root, rect & rootRect);
}

QImage SharedMemoryGrab::grabPixmap(unsigned pixmap, QSize size, const QRect& rect) {
    return read(pixmap, rect & QRect(QPoint(0, 0), size));
}

QImage SharedMemoryGrab::read(unsigned drawable, const QRect& area) {
    if (!available || area.isEmpty())
        return {};
    const qsizetype bytes = qsizetype(area.width()) * area.height() * 4;
    std::shared_ptr<Segment> segment = freeSegment(bytes);
    if (!segment)
        return {};
    // In bands of about a megabyte, one at a time: the server writes into pages of a fresh segment slowly,
    // and between two bands it serves its other clients, so the screen it has just drawn reaches them and
    // the pointer keeps moving.
    const qsizetype stride = qsizetype(area.width()) * 4;
    const int band = int(std::max<qsizetype>(1, (qsizetype(1) << 20) / stride));
    for (int top = 0; top < area.height(); top += band) {
        const int rows = std::min(band, area.height() - top);
        auto image = reply(xcb_shm_get_image_reply(
            connection,
            xcb_shm_get_image(connection, drawable, int16_t(area.x()), int16_t(area.y() + top),
                              uint16_t(area.width()), uint16_t(rows), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP,
                              segment->id, uint32_t(top * stride)),
            nullptr));
        if (!image)
            return {};
    }
    // The server leaves the pad byte as its framebuffer holds it; an RGB32 image promises it opaque.
    auto* pixels = reinterpret_cast<quint32*>(segment->address);
    for (qsizetype i = 0, count = qsizetype(area.width()) * area.height(); i < count; ++i)
        pixels[i] |= 0xff000000u;
    segment->inUse = true;
    return QImage(segment->address, area.width(), area.height(), qsizetype(area.width()) * 4,
                  QImage::Format_RGB32, &giveBack, new std::shared_ptr<Segment>(segment));
}

} // namespace platform
