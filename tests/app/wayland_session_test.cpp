// The controller in a Wayland session: launch tells how to bind the shortcut where the desktop gives none, and
// a capture starts from one picture of the whole desktop and cuts the shot from it.
#include "annotation/canvas.h"
#include "app/editor_window.h"
#include "capture/capture_panel.h"
#include "capture/capture_surface.h"
#include "controller_fixture.h"
#include "platform/errors.h"
#include "platform/png_codec.h"

#include <QFile>
#include <QGuiApplication>

namespace {

// Sets an environment variable for the life of the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QByteArray& value) : name(name), old(qgetenv(name)), had(qEnvironmentVariableIsSet(name)) {
        qputenv(name, value);
    }
    ~ScopedVariable() {
        if (had)
            qputenv(name, old);
        else
            qunsetenv(name);
    }

private:
    const char* name;
    QByteArray old;
    bool had;
};

QImage pattern(int width, int height) {
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x)
            image.setPixel(x, y, qRgba(x % 251, y % 241, x / 251 + 16 * (y / 241), 255));
    }
    return image;
}

class WaylandSessionTest : public ControllerTest {
protected:
    ScopedVariable session{"XDG_SESSION_TYPE", "wayland"};
    int pictures = 0;
};

TEST_F(WaylandSessionTest, WithoutThePortalsShortcutLaunchSaysHowToBindOne) {
    // The test's session bus is switched off: no portal offers global shortcuts.
    controller->takeDesktopPicture = [this]() -> QCoro::Task<QImage> {
        ++pictures;
        co_return pattern(3200, 1080);
    };
    launch();
    EXPECT_FALSE(controller->hotkey);
    EXPECT_EQ(status(), "Горячая клавиша недоступна в этом сеансе. Назначьте команду «ombrix ombrix://capture» в "
                        "настройках клавиатуры.");
    controller->application({"ombrix://capture"});
    EXPECT_TRUE(controller->captureInProgress) << "the URL still captures";
    EXPECT_TRUE(QTest::qWaitFor([&] { return controller->captureSession != nullptr; }, 5000));
    EXPECT_EQ(pictures, 1);
}

TEST_F(WaylandSessionTest, TheShotIsCutFromTheDesktopPicture) {
    ASSERT_EQ(QGuiApplication::screens().size(), 2) << "run with the two-display config";
    const QImage desktop = pattern(3200, 1080);
    controller->takeDesktopPicture = [&]() -> QCoro::Task<QImage> {
        ++pictures;
        co_return desktop;
    };
    launch();
    controller->capture();
    EXPECT_FALSE(controller->captureSession) << "the overlay waits for the picture";
    ASSERT_TRUE(QTest::qWaitFor([&] { return controller->captureSession != nullptr; }, 5000));
    ASSERT_EQ(controller->captureSession->panels().size(), 2u);
    CaptureSurface* second = controller->captureSession->panels()[1]->surface();
    // On the second display, whose top is level with the primary's: 200 points in, 100 down from its top.
    controller->captureSession->select(second, {200, 1024 - 100 - 50, 80, 50});
    ASSERT_TRUE(QTest::qWaitFor([&] { return second->findChild<Canvas*>() && second->findChild<Canvas*>()->document(); },
                                5000));
    const QImage shot = platform::png::decode(TempTree::read(temporaryFile().toLocalFile()));
    EXPECT_EQ(shot, desktop.copy(1920 + 200, 100, 80, 50));
    EXPECT_EQ(pictures, 1);
}

TEST_F(WaylandSessionTest, APictureRefusedEndsTheCaptureWithTheReason) {
    controller->takeDesktopPicture = []() -> QCoro::Task<QImage> {
        throw OmbrixError(QStringLiteral("Снимок экрана отменён."));
        co_return QImage();
    };
    launch();
    controller->capture();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !controller->captureInProgress; }, 5000));
    EXPECT_FALSE(controller->captureSession);
    EXPECT_TRUE(controller->window->isVisible());
    EXPECT_EQ(status(), "Снимок экрана отменён.");
}

} // namespace
