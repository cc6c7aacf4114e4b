// The overlay's backdrop read through a real X server's shared memory.
#include "platform/shared_memory_grab.h"
#include "support/x_server.h"

#include <QImage>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

constexpr QRgb white = 0xffffffff, red = 0xffff0000, blue = 0xff0000ff;

// The pixel as stored, pad byte included.
quint32 raw(const QImage& image, int x, int y) {
    return reinterpret_cast<const quint32*>(image.constScanLine(y))[x];
}

TEST(SharedMemoryGrab, ReadsTheRootWindowAndKeepsAnImageItHandedOut) {
    XServer x(640, 480);
    ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
    xcb_connection_t* connection = xcb_connect(x.display().toLatin1().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    {
        platform::SharedMemoryGrab grab(connection);
        ASSERT_TRUE(grab.isAvailable());
        x.paint(100, 100, 50, 50, 0xff0000);

        const QImage first = grab.grab(QRect(90, 100, 20, 10));
        ASSERT_EQ(first.size(), QSize(20, 10));
        EXPECT_EQ(first.format(), QImage::Format_RGB32);
        EXPECT_EQ(raw(first, 0, 0), white) << "opaque, as RGB32 promises";
        EXPECT_EQ(raw(first, 19, 9), red);

        // A grab while that image lives goes elsewhere: the first stays as it was taken.
        x.paint(100, 100, 50, 50, 0x0000ff);
        const QImage second = grab.grab(QRect(90, 100, 20, 10));
        EXPECT_EQ(raw(second, 19, 9), blue);
        EXPECT_EQ(raw(first, 19, 9), red);

        EXPECT_EQ(grab.grab(QRect(630, 0, 20, 10)).size(), QSize(10, 10)) << "kept to the root window";
        EXPECT_TRUE(grab.grab(QRect(700, 0, 20, 10)).isNull());
    }
    xcb_disconnect(connection);
}

} // namespace
