// A capture with the real overlay under Xvfb: a pattern on the screen, a real drag with xdotool, and the
// saved PNG holds exactly the dragged rectangle's pixels, without any of the overlay; on scaled and
// mixed-scale desktops too. Only a real change of the displays cancels a capture.
#include "platform/png_codec.h"
#include "support/stop_process.h"
#include "support/temp_tree.h"
#include "support/wait_until.h"
#include "support/x_server.h"

#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QRandomGenerator>
#include <QThread>
#include <functional>
#include <gtest/gtest.h>

namespace {

bool waitFor(const std::function<bool()>& done) {
    return waitUntil(done, 15000);
}

// Runs an X client and returns what it wrote, standard output and error together.
QString clientOutput(const XServer& x, const QString& program, const QStringList& arguments) {
    QProcess client;
    client.setProcessEnvironment(x.environment());
    client.setProcessChannelMode(QProcess::MergedChannels);
    client.start(program, arguments);
    client.waitForFinished(20000);
    return QString::fromUtf8(client.readAll()).trimmed();
}

// The capture driver for one capture on `x`, with extra environment.
class Driver {
public:
    Driver(const XServer& x, const TempTree& tree, const QStringList& environment = {})
        : x(x), temporary(tree.path("capture.png")), output(tree.path("saved.png")) {
        QFile::remove(temporary);
        QFile::remove(output);
        QProcessEnvironment env = x.environment();
        for (const QString& pair : environment)
            env.insert(pair.section(u'=', 0, 0), pair.section(u'=', 1));
        process.setProcessEnvironment(env);
        process.setProcessChannelMode(QProcess::SeparateChannels);
        process.start(QStringLiteral(CAPTURE_DRIVER), {temporary, output});
        process.waitForStarted();
    }
    ~Driver() { stopProcess(process); }

    // Whether a panel of the overlay is on the screen.
    bool overlayShown() const {
        return !clientOutput(x, QStringLiteral("xdotool"), {"search", "--onlyvisible", "--name", "^Ombrix$"})
                    .isEmpty();
    }
    // Drags with the real pointer between two points of the root window, in device pixels, and waits for
    // the edit phase: the shot taken and the overlay back.
    bool drag(QPoint from, QPoint to) {
        const auto n = [](int v) { return QString::number(v); };
        if (!x.run(QStringLiteral("xdotool"),
                   {"mousemove", n(from.x()), n(from.y()), "mousedown", "1", "mousemove",
                    n((from.x() + to.x()) / 2), n((from.y() + to.y()) / 2), "mousemove", n(to.x()), n(to.y()),
                    "mouseup", "1"}))
            return false;
        return waitFor([&] { return QFileInfo::exists(temporary) && overlayShown(); });
    }
    // Keeps the shot; its PNG, or nothing when the driver did not save it.
    QByteArray keep() {
        if (!x.run(QStringLiteral("xdotool"), {"key", "Return"}) || !process.waitForFinished(20000) ||
            process.exitCode() != 0)
            return {};
        return TempTree::read(output);
    }

    const XServer& x;
    const QString temporary, output;
    QProcess process;
};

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

// One desktop of two RandR monitors (or one) with a noise pattern on it, shared by the tests below; each
// test sets the scale it needs before its program starts.
class ScaledCapture : public ::testing::Test {
protected:
    static inline std::unique_ptr<XServer> x;
    static inline std::unique_ptr<QProcess> windowManager;
    TempTree tree;

    static void SetUpTestSuite() {
        x = std::make_unique<XServer>();
        if (!x->isRunning())
            return;
        // Every device pixel differs from its neighbours, so that a shift or a resampled pixel shows.
        QImage noise(3200, 1080, QImage::Format_RGB32);
        QRandomGenerator random(15);
        for (int y = 0; y < noise.height(); ++y) {
            auto* row = reinterpret_cast<quint32*>(noise.scanLine(y));
            for (int i = 0; i < noise.width(); ++i)
                row[i] = random.generate() | 0xff000000u;
        }
        x->setBackground(noise);
        // The window manager keeps the work area, which panels and trays shrink.
        windowManager = std::make_unique<QProcess>();
        x->startWindowManager(*windowManager);
    }
    static void TearDownTestSuite() {
        if (windowManager)
            stopProcess(*windowManager);
        windowManager.reset();
        x.reset();
    }
    void SetUp() override { ASSERT_TRUE(x && x->isRunning()) << "Xvfb did not start"; }
    void TearDown() override { x->run(QStringLiteral("xrdb"), {"-remove"}); }

    // Two monitors side by side, the left one primary, or the one the screen has of itself.
    static void setMonitors(bool two) {
        x->run(QStringLiteral("xrandr"), {"--delmonitor", "LEFT"});
        x->run(QStringLiteral("xrandr"), {"--delmonitor", "RIGHT"});
        if (!two)
            return;
        x->run(QStringLiteral("xrandr"), {"--setmonitor", "*LEFT", "1920/508x1080/286+0+0", "screen"});
        x->run(QStringLiteral("xrandr"), {"--setmonitor", "RIGHT", "1280/339x1024/271+1920+0", "none"});
    }
    // The desktop's scale for programs that start from now on, as a HiDPI desktop sets it.
    void setXftDpi(int dpi) {
        const QString file =
            tree.write("Xresources", QByteArray("Xft.dpi: ") + QByteArray::number(dpi) + '\n');
        ASSERT_TRUE(x->run(QStringLiteral("xrdb"), {"-merge", file}));
    }
    // The number of pixels in which the shot differs from that rectangle of the root window.
    QString differingPixels(const QByteArray& shot, const QRect& onRoot) {
        const QString saved = tree.write("shot.png", shot), reference = tree.path("screen.png");
        const QString crop = QStringLiteral("%1x%2+%3+%4")
                                 .arg(onRoot.width())
                                 .arg(onRoot.height())
                                 .arg(onRoot.x())
                                 .arg(onRoot.y());
        if (!x->run(QStringLiteral("import"), {"-window", "root", "-crop", crop, "+repage", reference}))
            return QStringLiteral("no screen grab");
        return clientOutput(*x, QStringLiteral("compare"), {"-metric", "AE", reference, saved, "null:"});
    }
};

TEST_F(ScaledCapture, ShotHoldsTheDevicePixelsOfTheSelection) {
    struct Desktop {
        bool twoDisplays;
        int xftDpi; // 0: none
        QStringList environment;
    };
    const Desktop hidpi{false, 192, {}}, hidpiTwo{true, 192, {}},
        oneAndAHalf{false, 0, {"QT_SCALE_FACTOR=1.5"}},
        mixed{true, 0, {"QT_SCREEN_SCALE_FACTORS=LEFT=2;RIGHT=1"}};
    struct Case {
        const char* name;
        Desktop desktop;
        QPoint from, to; // the drag on the root window, in device pixels
        QRect onRoot;    // what the shot must hold
    };
    const Case cases[] = {
        // Qt sees points 75,75 to 750,250: the shot has twice their pixels.
        {"Xft.dpi 192", hidpi, {150, 150}, {1500, 500}, {150, 150, 1350, 350}},
        {"Xft.dpi 192, on the second display", hidpiTwo, {2000, 100}, {2300, 300}, {2000, 100, 300, 200}},
        // Qt sees points 101 to 333, pixels 151.5 to 499.5: the half-covered pixels belong to the shot.
        {"QT_SCALE_FACTOR=1.5", oneAndAHalf, {152, 152}, {500, 500}, {151, 151, 349, 349}},
        {"2x and 1x displays, on the 2x one", mixed, {100, 100}, {700, 500}, {100, 100, 600, 400}},
        {"2x and 1x displays, on the 1x one", mixed, {2001, 101}, {2301, 401}, {2001, 101, 300, 300}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        setMonitors(c.desktop.twoDisplays);
        x->run(QStringLiteral("xrdb"), {"-remove"});
        if (c.desktop.xftDpi)
            setXftDpi(c.desktop.xftDpi);
        Driver driver(*x, tree, c.desktop.environment);
        ASSERT_TRUE(waitFor([&] { return driver.overlayShown(); })) << "no overlay";
        ASSERT_TRUE(driver.drag(c.from, c.to)) << "no edit phase";
        const QByteArray shot = driver.keep();
        ASSERT_FALSE(shot.isEmpty()) << "nothing saved";
        EXPECT_EQ(platform::png::decode(shot).size(), c.onRoot.size());
        EXPECT_EQ(differingPixels(shot, c.onRoot), QStringLiteral("0"));
    }
}

TEST_F(ScaledCapture, OnlyARealDisplayChangeCancels) {
    setMonitors(true);
    {
        Driver driver(*x, tree);
        ASSERT_TRUE(waitFor([&] { return driver.overlayShown(); }));
        // A tray with a strut shrinks the work area; RandR is told which output is primary.
        QProcess tray;
        tray.setProcessEnvironment(x->environment());
        tray.start(QStringLiteral("trayer"), {"--SetDockType", "true", "--SetPartialStrut", "true"});
        ASSERT_TRUE(tray.waitForStarted());
        QThread::msleep(1500);
        ASSERT_TRUE(x->run(QStringLiteral("xrandr"), {"--output", "screen", "--primary"}));
        QThread::msleep(1000);
        stopProcess(tray);
        QThread::msleep(1000);
        ASSERT_FALSE(driver.process.waitForFinished(100))
            << "the capture ended: " << driver.process.exitCode();
        ASSERT_TRUE(driver.drag({300, 300}, {400, 400}));
        EXPECT_FALSE(driver.keep().isEmpty());
    }
    Driver driver(*x, tree);
    ASSERT_TRUE(waitFor([&] { return driver.overlayShown(); }));
    ASSERT_TRUE(x->run(QStringLiteral("xrandr"), {"--delmonitor", "RIGHT"}));
    ASSERT_TRUE(driver.process.waitForFinished(15000));
    EXPECT_EQ(driver.process.exitCode(), 3) << "cancelled";
}

// A 16-bit screen is one the grabber cannot read: it says so, and the message asks for no second try.
TEST(UnsupportedScreen, GrabFailsForGood) {
    XServer x(1024, 768, 16);
    ASSERT_TRUE(x.isRunning()) << "Xvfb did not start";
    TempTree tree;

    QProcess tool;
    tool.setProcessEnvironment(x.environment());
    tool.start(QStringLiteral(SCREENCAPTURE_TOOL),
               {"-x", "-R", "0,0,10,10", "-t", "png", tree.path("tool.png")});
    ASSERT_TRUE(tool.waitForFinished(20000));
    EXPECT_EQ(tool.exitCode(), 2);
    EXPECT_EQ(QString::fromUtf8(tool.readAllStandardError()).trimmed(),
              QStringLiteral("ombrix-screencapture: unsupported screen format: depth 16, LSB byte order"));
    EXPECT_FALSE(QFileInfo::exists(tree.path("tool.png")));

    Driver driver(x, tree);
    ASSERT_TRUE(waitFor([&] { return driver.overlayShown(); }));
    ASSERT_TRUE(x.run(QStringLiteral("xdotool"), {"mousemove", "100", "100", "mousedown", "1", "mousemove",
                                                  "200", "200", "mouseup", "1"}));
    ASSERT_TRUE(driver.process.waitForFinished(15000));
    EXPECT_EQ(driver.process.exitCode(), 2) << "failed";
    EXPECT_TRUE(QString::fromUtf8(driver.process.readAllStandardError())
                    .contains(QStringLiteral(
                        "Ombrix не может снимать этот экран: его глубина цвета не поддерживается.")));
}

} // namespace
