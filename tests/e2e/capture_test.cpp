// A capture with the real overlay under Xvfb: a pattern on the screen, a real drag with xdotool, and the
// saved PNG holds exactly the dragged rectangle's pixels, without any of the overlay.
#include "platform/png_codec.h"
#include "support/temp_tree.h"
#include "support/x_server.h"

#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

namespace {

class OverlayCapture : public ::testing::Test {
protected:
    XServer x{1600, 900};
    TempTree tree;
    xcb_connection_t* c = nullptr;

    void SetUp() override {
        ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
        c = xcb_connect(x.display().toLocal8Bit().constData(), nullptr);
        ASSERT_FALSE(xcb_connection_has_error(c));
    }
    void TearDown() override {
        if (c)
            xcb_disconnect(c);
    }
    void paint(int left, int top, int w, int h, uint32_t rgb) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {rgb, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(left), int16_t(top),
                          uint16_t(w), uint16_t(h), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, window);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    bool xdotool(const QStringList& arguments) { return x.run(QStringLiteral("xdotool"), arguments); }
};

TEST_F(OverlayCapture, DraggedRectangleIsSavedWithoutTheOverlay) {
    // Four coloured quadrants meeting at (300, 200), on the white root.
    paint(200, 100, 100, 100, 0xff0000);
    paint(300, 100, 100, 100, 0x00ff00);
    paint(200, 200, 100, 100, 0x0000ff);
    paint(300, 200, 100, 100, 0x000000);

    QProcess driver;
    driver.setProcessEnvironment(x.environment());
    driver.setProcessChannelMode(QProcess::ForwardedChannels);
    const QString output = tree.path("saved.png");
    driver.start(QStringLiteral(CAPTURE_DRIVER), {tree.path("capture.png"), output});
    ASSERT_TRUE(driver.waitForStarted());
    QThread::msleep(1500); // the overlay comes up

    ASSERT_TRUE(xdotool({"mousemove", "250", "150", "mousedown", "1", "mousemove", "300", "180", "mousemove",
                         "350", "250", "mouseup", "1"}));
    QThread::msleep(1000); // the grab and the edit phase
    ASSERT_TRUE(xdotool({"key", "Return"}));
    ASSERT_TRUE(driver.waitForFinished(20000));
    ASSERT_EQ(driver.exitCode(), 0);

    const QImage shot = platform::png::decode(TempTree::read(output));
    ASSERT_EQ(shot.size(), QSize(100, 100));
    EXPECT_EQ(shot.pixel(0, 0), 0xffff0000u);
    EXPECT_EQ(shot.pixel(49, 49), 0xffff0000u);
    EXPECT_EQ(shot.pixel(50, 0), 0xff00ff00u);
    EXPECT_EQ(shot.pixel(0, 50), 0xff0000ffu);
    EXPECT_EQ(shot.pixel(99, 99), 0xff000000u);
}

} // namespace
