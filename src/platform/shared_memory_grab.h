#pragma once

#include <QImage>
#include <QRect>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace platform {

// Reads rectangles of the X root window through the server's shared memory (MIT-SHM): the server writes
// the pixels straight into a segment of ours, so none cross the socket and nothing is copied on our side.
// The image handed out is the segment itself; once its last copy is gone the segment is written again by
// the next grab of that size. Segments are kept, pages and all, while the program lives: memory touched
// for the first time costs far more than the grab itself.
class SharedMemoryGrab {
public:
    explicit SharedMemoryGrab(xcb_connection_t* connection);
    ~SharedMemoryGrab();
    SharedMemoryGrab(const SharedMemoryGrab&) = delete;
    SharedMemoryGrab& operator=(const SharedMemoryGrab&) = delete;

    // Whether the server offers shared memory and its screen has 32-bit xRGB pixels.
    bool isAvailable() const { return available; }
    // The rectangle (device pixels of the root window, clamped to it) as an RGB32 image; a null image where
    // it cannot be read this way.
    QImage grab(const QRect& rect);
    // The same from a pixmap of `size` on the server.
    QImage grabPixmap(unsigned pixmap, QSize size, const QRect& rect);
    // Gives the segments no image uses back to the system; the next grab makes one afresh.
    void release();

    struct Segment;

private:
    QImage read(unsigned drawable, const QRect& area);
    std::shared_ptr<Segment> freeSegment(qsizetype bytes);
    // Detaches the segments no image uses that are smaller than `bytes`.
    void dropFreeSegments(qsizetype bytes);

    xcb_connection_t* connection;
    unsigned root = 0;
    QRect rootRect;
    bool available = false;
    std::vector<std::shared_ptr<Segment>> segments;
};

} // namespace platform
