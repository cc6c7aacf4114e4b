// The overlay's first frame as the X server draws it, against the frame the program paints itself.
#include "platform/display_cover.h"
#include "platform/shared_memory_grab.h"
#include "support/x_server.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

// Every value of every channel somewhere on the screen.
QImage desktop(int width, int height) {
    QImage image(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        // Blue mixes both coordinates, so it changes along rows and columns: the pixel at (200,
        // 100) gets red 200, green 100 and blue 500 % 256 = 244. Red and green reach all 256
        // values only if the image is at least 256 pixels wide and high.
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgb(x % 256, y % 256, (x + 3 * y) % 256));
    }
    return image;
}

// The selection phase's frame without a selection, as the panel paints it over its backdrop.
QImage paintedOverlay(QImage backdrop, QColor dim) {
    // The backdrop came by value, so painting detaches this copy and the caller's image keeps its
    // pixels for later comparisons.
    QPainter painter(&backdrop);
    QPainterPath whole;
    whole.setFillRule(Qt::OddEvenFill);
    whole.addRect(QRectF(backdrop.rect()));
    painter.fillPath(whole, dim);
    painter.end();
    return backdrop;
}

TEST(DisplayCover, TheServerDimsTheScreenAsTheProgramPaintsItAndKeepsWhatItShowed) {
    const int width = 640, height = 480;
    XServer x(width, height);
    ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
    const QImage shown = desktop(width, height);
    x.setBackground(shown);
    xcb_connection_t* c = xcb_connect(x.display().toLatin1().constData(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(c));
    {
        // This block ends the lives of `cover` and `grab`, both built on the connection, before it
        // is closed below.
        const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        // A panel as the program makes it: no background, past the window manager.
        const xcb_window_t panel = xcb_generate_id(c);
        // The values must follow the order of the mask's bits, lowest first: back pixmap, then
        // override-redirect.
        const uint32_t values[] = {XCB_BACK_PIXMAP_NONE, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, panel, screen->root, 0, 0, uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT, values);

        platform::DisplayCover cover(c);
        platform::SharedMemoryGrab grab(c);
        ASSERT_TRUE(cover.isAvailable());
        ASSERT_TRUE(grab.isAvailable());
        EXPECT_TRUE(cover.canDim(panel, false));
        EXPECT_FALSE(cover.canDim(panel, true)) << "a 24-bit window has no alpha to take the dim alone";
        EXPECT_EQ(cover.hold(QRect(600, 0, 100, 10)), 0u) << "a rectangle that leaves the screen";

        // Taken while the panel is still unmapped; after mapping, the same rectangle would include
        // the panel.
        const unsigned kept = cover.hold(QRect(0, 0, width, height));
        ASSERT_NE(kept, 0u);
        // With no background pixmap the server does not clear the window on mapping, so the
        // screen's old pixels stay there to be dimmed.
        xcb_map_window(c, panel);
        // Black at alpha 102 leaves (255 - 102) / 255 = 153/255 of each channel, the factor in the
        // last check.
        const QColor dim(0, 0, 0, 102);
        cover.dim(panel, dim, false);

        const QImage onScreen = grab.grab(QRect(0, 0, width, height)).convertToFormat(QImage::Format_RGB32);
        const QImage held = grab.grabPixmap(kept, QSize(width, height), QRect(0, 0, width, height))
                                .convertToFormat(QImage::Format_RGB32);
        EXPECT_EQ(held, shown) << "the picture kept is the screen before the panel went up";
        // The next capture copies into the same pixmap.
        xcb_unmap_window(c, panel);
        // The red covers x 10 to 39 and y 20 to 59, so (10, 20) is its first pixel and (40, 60)
        // lies just past its far corner.
        x.paint(10, 20, 30, 40, 0xff0000);
        EXPECT_EQ(cover.hold(QRect(0, 0, width, height), kept), kept);
        const QImage again = grab.grabPixmap(kept, QSize(width, height), QRect(0, 0, width, height));
        EXPECT_EQ(again.pixel(10, 20), qRgb(255, 0, 0));
        EXPECT_EQ(again.pixel(40, 60), shown.pixel(40, 60));
        cover.drop(kept);
        const QImage expected = paintedOverlay(shown, dim);
        int differing = 0;
        for (int y = 0; y < height; ++y) {
            for (int px = 0; px < width; ++px)
                differing += onScreen.pixel(px, y) != expected.pixel(px, y);
        }
        EXPECT_EQ(differing, 0) << "pixels where the server's frame and the program's differ";
        // A check against plain arithmetic, independent of the painter: (200, 100, 244) must
        // become (120, 60, 146), the last from 146.4.
        EXPECT_EQ(onScreen.pixel(200, 100), qRgb(200 * 153 / 255, 100 * 153 / 255, 500 % 256 * 153 / 255));
    }
    xcb_disconnect(c);
}

} // namespace
