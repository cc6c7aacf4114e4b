// The overlay on scaled displays (2x on the left, 1.5x on the right): the picture of the display is shown
// pixel for pixel, the frame around a selection lies on whole device pixels, and the grab is asked for in
// device pixels.
#include "capture/capture_geometry.h"
#include "capture/capture_panel.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "platform/errors.h"
#include "platform/png_codec.h"
#include "support/grey_grab.h"
#include "support/temp_tree.h"

#include <QFile>
#include <QGuiApplication>
#include <QTest>
#include <gtest/gtest.h>

using platform::Point;
using platform::Rect;

namespace {

constexpr QRgb red = 0xffff0000, blue = 0xff0000ff;

// Red and blue alternating in every device pixel: any resampling mixes them, any shift swaps them.
QImage checkerboard(QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < size.height(); ++y) {
        for (int x = 0; x < size.width(); ++x)
            image.setPixel(x, y, (x + y) % 2 ? blue : red);
    }
    return image;
}

// Without a compositing manager the overlay shows a picture of the display, here the checkerboard in the
// display's device pixels.
class ScaledDisplays : public platform::ScreenDisplays {
public:
    bool isCompositing() const override { return false; }
    QImage snapshot(const platform::Display& display) const override {
        return checkerboard(QSize(int(display.deviceFrame.width()), int(display.deviceFrame.height())));
    }
    Point pointerLocation() const override { return {}; }
};

// How a device pixel of the rendered overlay relates to the checkerboard below it.
enum class Shown { dimmed, clear, white, other };

Shown shown(const QImage& overlay, int x, int y) {
    const QColor c = overlay.pixelColor(x, y);
    if (c == Qt::white)
        return Shown::white;
    const bool wantRed = (x + y) % 2 == 0;
    const int lit = wantRed ? c.red() : c.blue(), dark = wantRed ? c.blue() : c.red();
    if (dark != 0 || c.green() != 0)
        return Shown::other;
    if (lit == 255)
        return Shown::clear;
    // Black at 40 % over the full colour.
    return std::abs(lit - 153) <= 1 ? Shown::dimmed : Shown::other;
}

class ScaledOverlay : public ::testing::Test {
protected:
    TempTree tree;
    std::shared_ptr<ScaledDisplays> displays = std::make_shared<ScaledDisplays>();
    QStringList grabbed;
    std::unique_ptr<CaptureSession> session;

    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the scaled-display config";
    }
    // A new capture over both displays.
    void start() {
        session = std::make_unique<CaptureSession>(
            QUrl::fromLocalFile(tree.path("capture.png")), true,
            [this](Rect rect, QUrl target, CaptureSession::ScreenRead) -> QCoro::Task<> {
                grabbed << capture::rectangleArgument(rect);
                writeBlankShot(rect, target, Qt::gray);
                co_return;
            },
            [](CaptureResult) {}, displays);
        session->begin();
    }
    CaptureSurface* surface(int i) { return session->panels()[size_t(i)]->surface(); }
    // The surface as it reaches the screen, in device pixels.
    static QImage render(CaptureSurface* s) { return s->grab().toImage(); }
};

TEST_F(ScaledOverlay, BackdropIsShownPixelForPixel) {
    start();
    const QSize devicePixels[] = {{800, 600}, {320, 257}};
    for (int i : {0, 1}) {
        SCOPED_TRACE(i == 0 ? "2x" : "1.5x");
        const QImage overlay = render(surface(i));
        ASSERT_EQ(overlay.size(), devicePixels[i]);
        int wrong = 0;
        for (int y = 0; y < overlay.height(); ++y) {
            for (int x = 0; x < overlay.width(); ++x)
                wrong += shown(overlay, x, y) != Shown::dimmed;
        }
        EXPECT_EQ(wrong, 0) << "pixels that are not the dimmed checkerboard";
    }
}

TEST_F(ScaledOverlay, SelectionFrameLiesOnWholeDevicePixels) {
    struct Case {
        const char* name;
        int display;
        QPoint from, to; // Qt's points on the surface
        QRect inside;    // the selection in device pixels
        int line;        // the frame's width in device pixels
        QString grab;
    };
    const Case cases[] = {
        {"2x", 0, {10, 10}, {110, 60}, {20, 20, 200, 100}, 2, "20,20,200,100"},
        // 11 points are 16.5 pixels and 61 are 91.5: the pixels half covered belong to the selection.
        {"1.5x", 1, {11, 11}, {111, 61}, {16, 16, 151, 76}, 2, "416,16,151,76"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        CaptureSurface* s = surface(c.display);
        QTest::mousePress(s, Qt::LeftButton, {}, c.from);
        QTest::mouseMove(s, c.to);
        QTest::mouseRelease(s, Qt::LeftButton, {}, c.to);
        const QImage overlay = render(s);
        const QRect& r = c.inside;
        const QRect ring = r.adjusted(-c.line, -c.line, c.line, c.line);
        int wrong = 0;
        for (int y = ring.top() - 2; y <= ring.bottom() + 2; ++y) {
            for (int x = ring.left() - 2; x <= ring.right() + 2; ++x) {
                const Shown want = r.contains(x, y)      ? Shown::clear
                                   : ring.contains(x, y) ? Shown::white
                                                         : Shown::dimmed;
                wrong += shown(overlay, x, y) != want;
            }
        }
        EXPECT_EQ(wrong, 0) << "pixels off the selection, its frame or the dimmed rest";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !grabbed.isEmpty(); }));
        EXPECT_EQ(grabbed.value(0).toStdString(), c.grab.toStdString());
        grabbed.clear();
    }
}

} // namespace
