// The Wayland capture's parts: the desktop portal's Screenshot and GlobalShortcuts, spoken to the stand-in
// portal on a private bus, and the shot cut from the portal's picture at its own resolution.

#include "capture/capture_geometry.h"
#include "capture/desktop_picture.h"
#include "platform/errors.h"
#include "platform/png_codec.h"
#include "platform/portal_hot_key.h"
#include "platform/session.h"
#include "support/private_bus.h"
#include "support/run_task.h"
#include "support/temp_tree.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <gtest/gtest.h>


using platform::Rect;

namespace {

// Every pixel different from its neighbours, so that a cut one pixel off shows.
QImage pattern(int width, int height) {
    // The tests compare images with QImage's ==, which checks the format as well as the pixels, so
    // changing the format here can fail them even where every colour is right.
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        // Red and green wrap at 251 and 241, and blue counts the wraps: x = 5 and x = 256 share
        // red 5 but get blue 0 and 1. Colours still repeat farther off in a large picture: (1757,
        // 0) and (0, 241) both give (0, 0, 7).
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x % 251, y % 241, (x / 251 + 7 * (y / 241)) % 256, 255));
    }
    return image;
}

// Rethrowing is the only way to look inside an exception_ptr. An exception that is not an Error
// passes through and fails the calling test.
QString messageOf(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const Error& error) {
        return error.localizedDescription();
    }
    return {};
}

TEST(Session, WaylandIsTheDisplayOrTheSessionType) {
    EXPECT_TRUE(platform::isWaylandSession("wayland-0", ""));
    EXPECT_TRUE(platform::isWaylandSession("", "wayland"));
    // Case and a trailing line break in the session type make no difference.
    EXPECT_TRUE(platform::isWaylandSession("", "Wayland\n"));
    EXPECT_FALSE(platform::isWaylandSession("", "x11"));
    EXPECT_FALSE(platform::isWaylandSession("", ""));
    EXPECT_EQ(platform::x11Connection(), nullptr) << "Qt runs offscreen here: no X11 connection is opened";
}

// GoogleTest builds a new fixture for each test, so no test sees another's bus or files. Members
// are initialised in the order declared: tree has to stay above png, whose initialiser writes into
// it.
class PortalTest : public ::testing::Test {
protected:
    TempTree tree;
    PrivateBus bus;
    QString png = tree.write("desktop.png", platform::png::encode(pattern(64, 32)));

    // A fatal failure in SetUp keeps the test body from running, so no test goes on without a bus.
    void SetUp() override { ASSERT_FALSE(bus.address.isEmpty()) << "dbus-daemon did not start"; }

    // Runs the task to its end and hands back what it threw, or null if it finished; the picture
    // itself is dropped.
    std::exception_ptr failureOf(QCoro::Task<QImage> task) {
        try {
            runTask(std::move(task));
        } catch (...) {
            return std::current_exception();
        }
        return nullptr;
    }
};

TEST_F(PortalTest, ScreenshotAnswersBecomeThePictureOrTheReason) {
    struct Case {
        const char* name;
        QStringList arguments;
        QString message;
    };
    const Case cases[] = {
        {"the user cancelled", {"--screenshot-response", "1"}, "Снимок экрана отменён."},
        {"the system refused",
         {"--screenshot-response", "2"},
         "Система не разрешила Ombrix снимок экрана. Разрешите его в настройках конфиденциальности и повторите "
         "захват."},
        {"no answer in time", {"--screenshot-silent"}, "Система не ответила на запрос снимка экрана. Повторите захват."},
        {"not a PNG", {"--screenshot", tree.write("text.png", "plain text")}, "Не удалось прочитать PNG."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Lives for one pass only: the next case starts a portal with other arguments, and after
        // the loop the bus has none left, which the last check needs.
        TestPortal portal(bus, c.arguments);
        ASSERT_TRUE(portal.ready);
        // The silent portal makes its case last the whole timeout, so the limit is kept short.
        EXPECT_EQ(messageOf(failureOf(capture::takeDesktopPicture(bus.connection(), std::chrono::milliseconds(1500)))),
                  c.message);
        // value(0) yields an empty string when the portal has logged nothing, so a missing request
        // fails the check instead of reading past the list.
        EXPECT_TRUE(portal.said().value(0).startsWith("Screenshot interactive=false ")) << "asked without a dialog";
    }
    // No portal on the bus at all.
    EXPECT_EQ(messageOf(failureOf(capture::takeDesktopPicture(bus.connection(), std::chrono::milliseconds(1500)))),
              "Снимок экрана недоступен: служба xdg-desktop-portal не отвечает в этом сеансе.");
}

TEST_F(PortalTest, ThePictureIsReadAndRemovedFromThePicturesFolder) {
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    ASSERT_TRUE(QDir().mkpath(pictures));
    const QString elsewhere = tree.mkdir("portal");
    for (const QString& where : {pictures, elsewhere}) {
        SCOPED_TRACE(where.toStdString());
        TestPortal portal(bus, {"--screenshot", png, "--screenshot-dir", where});
        ASSERT_TRUE(portal.ready);
        // The portal answers before its reply to the call: the picture comes only if the answer was awaited
        // where it comes before the call went out.
        const QImage picture = runTask(capture::takeDesktopPicture(bus.connection(), std::chrono::seconds(10)));
        EXPECT_EQ(picture, pattern(64, 32));
        const QString left = QDir(where).filePath("Screenshot-1.png");
        // The file must be gone when the portal saved to Pictures and still be there when it saved
        // to the other folder.
        EXPECT_EQ(QFile::exists(left), where == elsewhere) << "only the Pictures folder is cleaned";
    }
}

TEST_F(PortalTest, TheShortcutIsBoundAndPressedThroughThePortal) {
    TestPortal portal(bus, {});
    ASSERT_TRUE(portal.ready);
    int presses = 0;
    int refusals = 0;
    // The callbacks hold references to the counters, which are therefore declared before the key
    // and outlive it.
    auto key = platform::PortalHotKey::bind(bus.connection(), [&] { ++presses; }, [&] { ++refusals; });
    ASSERT_TRUE(key);
    // Binding finishes later, through the event loop. The spy has to be attached before the loop
    // runs, or it could miss the signal and wait in vain.
    QSignalSpy settled(key.get(), &platform::PortalHotKey::settled);
    ASSERT_TRUE(settled.wait(10000));
    EXPECT_TRUE(key->isBound());
    EXPECT_EQ(refusals, 0);
    EXPECT_EQ(portal.said(), QStringList({"CreateSession", "BindShortcuts capture=CTRL+SHIFT+2"}));

    // Plays the user's key press through a method of the test portal itself, with the id the
    // shortcut was bound under.
    const auto activate = [&](const QString& id) {
        QDBusMessage call = QDBusMessage::createMethodCall("org.freedesktop.portal.Desktop", "/org/ombrix/TestPortal",
                                                           "org.ombrix.TestPortal", "Activate");
        call << id;
        bus.connection().call(call);
    };
    activate("capture");
    EXPECT_TRUE(QTest::qWaitFor([&] { return presses == 1; }, 5000));
    activate("another");
    // A press that must not come cannot be polled for, so the event loop runs for a fixed time in
    // which a wrong one would be counted.
    QTest::qWait(300);
    EXPECT_EQ(presses, 1) << "another shortcut id presses nothing";
}

TEST_F(PortalTest, AShortcutThePortalWillNotBindIsReported) {
    {
        TestPortal portal(bus, {"--refuse-shortcuts"});
        ASSERT_TRUE(portal.ready);
        int refusals = 0;
        auto key = platform::PortalHotKey::bind(bus.connection(), [] {}, [&] { ++refusals; });
        // A refusal is known only once the portal has answered: bind still returns a key, and the
        // callback reports the refusal later. Where shortcuts are not offered, as below, bind
        // returns null at once.
        ASSERT_TRUE(key);
        QSignalSpy settled(key.get(), &platform::PortalHotKey::settled);
        ASSERT_TRUE(settled.wait(10000));
        EXPECT_FALSE(key->isBound());
        EXPECT_EQ(refusals, 1);
    }
    {
        TestPortal portal(bus, {"--no-global-shortcuts"});
        ASSERT_TRUE(portal.ready);
        EXPECT_FALSE(platform::PortalHotKey::offered(bus.connection()));
        EXPECT_FALSE(platform::PortalHotKey::bind(bus.connection(), [] {}, [] {}));
    }
    EXPECT_FALSE(platform::PortalHotKey::bind(bus.connection(), [] {}, [] {})) << "no portal at all";
    EXPECT_FALSE(platform::PortalHotKey::bind(QDBusConnection::sessionBus(), [] {}, [] {})) << "no bus at all";
}

// The displays as Qt would list them: two side by side, tops aligned, a 1920 x 1080 primary and a 1280 x 1024
// display to its right.
class TwoDisplays : public platform::Displays {
public:
    // Frames are in points with y up from the primary's bottom edge, device frames have y down
    // from its top. Aligned tops thus put the second display at y = 1080 - 1024 = 56 in the first
    // system and at 0 in the other. The primary comes first; the tests below pass list[0] as such.
    QList<platform::Display> displays() const override {
        return {{{0, 0, 1920, 1080}, {0, 0, 1920, 1080}, nullptr, {0, 0, 1920, 1080}, 1},
                {{1920, 56, 1280, 1024}, {1920, 56, 1280, 1024}, nullptr, {1920, 0, 1280, 1024}, 1}};
    }
    platform::Point pointerLocation() const override { return {}; }
};

TEST(DesktopPicture, DisplaysLieInThePictureAtItsScale) {
    const QList<Rect> frames{{0, 0, 1920, 1080}, {1920, 56, 1280, 1024}};
    // Together the frames span 3200 x 1080 points, so this picture has scale 1 and the next one
    // 6400 / 3200 = 2.
    EXPECT_EQ(capture::DesktopPicture::pictureFrames(frames, {3200, 1080}),
              QList<Rect>({{0, 0, 1920, 1080}, {1920, 0, 1280, 1024}}));
    EXPECT_EQ(capture::DesktopPicture::pictureFrames(frames, {6400, 2160}),
              QList<Rect>({{0, 0, 3840, 2160}, {3840, 0, 2560, 2048}}));
    // A display left of and above the primary.
    EXPECT_EQ(capture::DesktopPicture::pictureFrames({{0, 0, 1920, 1080}, {-1280, 880, 1280, 1024}}, {3200, 1904}),
              QList<Rect>({{1280, 824, 1920, 1080}, {0, 0, 1280, 1024}}));
    EXPECT_TRUE(capture::DesktopPicture::pictureFrames(frames, {}).isEmpty());
}

TEST(DesktopPicture, TheShotIsCutAtThePicturesResolution) {
    TempTree tree;
    const QImage picture = pattern(6400, 2160); // both displays at twice their points
    capture::DesktopPicture desktop(std::make_shared<TwoDisplays>(), picture);
    const QList<platform::Display> list = desktop.displays();
    ASSERT_EQ(list.size(), 2);
    EXPECT_EQ(list[1].deviceFrame, Rect(3840, 0, 2560, 2048));
    EXPECT_EQ(list[1].devicePixelRatio, 2);
    EXPECT_FALSE(desktop.isCompositing()) << "the overlay shows the picture";
    // The picture holds 3840 x 2160 pixels for this display; the full resolution is kept for grab.
    EXPECT_EQ(desktop.snapshot(list[0]).size(), QSize(1920, 1080)) << "the backdrop at the display's own scale";

    struct Case {
        const char* name;
        Rect selection; // global points, y up
        int display;
        Rect expected; // in the picture
    };
    // First case: the top edge is at 100 + 21 = 121, which is 1080 - 121 = 959 below the top of
    // the screen, and doubling gives 1918. Second: 1080 - 440 = 640 doubles to 1280, and x = 2000
    // to 4000.
    const Case cases[] = {
        // The drag from (100.4, 100.4) to (150.6, 120.2) selects (100, 100, 51, 21).
        {"on the primary display", {100, 100, 51, 21}, 0, {200, 1918, 102, 42}},
        {"on the second display", {2000, 140, 300, 300}, 1, {4000, 1280, 600, 600}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Named after the display, so a further case on the same display would write to the same
        // file.
        const QUrl file = QUrl::fromLocalFile(tree.path(QStringLiteral("shot%1.png").arg(c.display)));
        runTask(desktop.grab(capture::deviceRect(c.selection, list[c.display], list[0]), file));
        QFile written(file.toLocalFile());
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        EXPECT_EQ(platform::png::decode(written.readAll()),
                  picture.copy(int(c.expected.minX()), int(c.expected.minY()), int(c.expected.width()),
                               int(c.expected.height())));
    }
}

} // namespace
