// A capture with the real overlay under Xvfb: a pattern on the screen, a real drag with xdotool, and the
// saved PNG holds exactly the dragged rectangle's pixels, without any of the overlay.
#include "platform/png_codec.h"
#include "support/temp_tree.h"
#include "support/x_server.h"

#include <QImage>
#include <QProcess>
#include <QThread>
#include <gtest/gtest.h>

namespace {

class OverlayCapture : public ::testing::Test {
protected:
    XServer x{1600, 900};
    TempTree tree;

    void SetUp() override { ASSERT_TRUE(x.isRunning()) << "Xvfb did not start"; }
    bool xdotool(const QStringList& arguments) { return x.run(QStringLiteral("xdotool"), arguments); }
};

TEST_F(OverlayCapture, DraggedRectangleIsSavedWithoutTheOverlay) {
    // Four coloured quadrants meeting at (300, 200), on the white root.
    x.paint(200, 100, 100, 100, 0xff0000);
    x.paint(300, 100, 100, 100, 0x00ff00);
    x.paint(200, 200, 100, 100, 0x0000ff);
    x.paint(300, 200, 100, 100, 0x000000);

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
