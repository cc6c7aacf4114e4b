// The whole path a user waits for: mouse-up on a selection of the whole display → the edit phase on the
// screen, through the real overlay, the real grab tool and a private Xvfb of the given size showing a busy
// desktop. The drag comes through the X server (xdotool); the edit phase counts as shown when another X
// client sees the action bar's pixels. Prints one line per capture: milliseconds from mouse-up to the edit
// phase on the screen, the grab tool's run, and from the tool's exit to the edit phase on the screen; then
// checks that the screen shows the desktop that was grabbed.
//   edit_phase_x11_bench WIDTH HEIGHT [RUNS]
// bench/edit_phase_x11_bench.sh runs two builds of it side by side.
#include "busy_screen.h"
#include "capture/capture_panel.h"
#include "capture/capture_session.h"
#include "capture/capture_surface.h"
#include "platform/displays.h"
#include "support/x_server.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>
#include <QEventLoop>
#include <QtGui/qguiapplication_platform.h>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <poll.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>

namespace {

QElapsedTimer sinceStart;

// The root window's pixels in a rectangle, as 0x00RRGGBB words.
QImage screenPixels(xcb_connection_t* c, const QRect& rect) {
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    auto* reply = xcb_get_image_reply(c,
                                      xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root,
                                                    int16_t(rect.x()), int16_t(rect.y()),
                                                    uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
                                      nullptr);
    if (!reply)
        return {};
    QImage image =
        QImage(xcb_get_image_data(reply), rect.width(), rect.height(), QImage::Format_RGB32).copy();
    std::free(reply);
    return image;
}

// Another client watching a few pixels of the screen until they are no longer the desktop's. It looks when
// the X server reports drawing on the screen (Damage), so that it takes no time from the grab and the
// drawing it measures, as polling the pixels would on a machine of two cores.
class Watcher {
public:
    Watcher(const QString& display, QRect spot, QImage desktop)
        : connection(xcb_connect(display.toLocal8Bit().constData(), nullptr)), spot(spot),
          desktop(std::move(desktop)) {
        const xcb_query_extension_reply_t* damage = xcb_get_extension_data(connection, &xcb_damage_id);
        if (!damage || !damage->present)
            std::abort();
        std::free(xcb_damage_query_version_reply(connection, xcb_damage_query_version(connection, 1, 1),
                                                 nullptr));
    }
    ~Watcher() {
        stop();
        xcb_disconnect(connection);
    }

    void start() {
        seen = 0;
        running = true;
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        const xcb_damage_damage_t damage = xcb_generate_id(connection);
        xcb_damage_create(connection, damage, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(connection);
        thread = std::thread([this, damage] {
            // Drawing that happened before the damage object existed is caught by the first look.
            while (running) {
                xcb_damage_subtract(connection, damage, XCB_NONE, XCB_NONE);
                if (screenPixels(connection, spot) != desktop) {
                    seen = sinceStart.nsecsElapsed();
                    break;
                }
                xcb_generic_event_t* event = nullptr;
                while (running && !(event = xcb_poll_for_event(connection)))
                    waitForEvent();
                std::free(event);
            }
            xcb_damage_destroy(connection, damage);
            xcb_flush(connection);
        });
    }
    void stop() {
        running = false;
        if (thread.joinable())
            thread.join();
        while (xcb_generic_event_t* event = xcb_poll_for_event(connection))
            std::free(event);
    }
    std::atomic<qint64> seen{0};

private:
    // Until the connection has something to read, or 50 ms, so that `stop` is noticed.
    void waitForEvent() {
        pollfd fd{xcb_get_file_descriptor(connection), POLLIN, 0};
        ::poll(&fd, 1, 50);
    }

    xcb_connection_t* connection;
    QRect spot;
    QImage desktop;
    std::atomic<bool> running{false};
    std::thread thread;
};

struct Times {
    qint64 up = 0, toolStart = 0, toolEnd = 0;
    Watcher* watcher = nullptr;
};

QCoro::Task<> timedGrab(Times* times, platform::Rect rect, QUrl file, CaptureSession::ScreenRead screenRead) {
    times->toolStart = sinceStart.nsecsElapsed();
    // The panels have left the screen: from here on it shows the desktop until the edit phase comes.
    times->watcher->start();
    co_await CaptureSession::grabScreen(rect, file, std::move(screenRead));
    times->toolEnd = sinceStart.nsecsElapsed();
}

// Notes when the mouse-up reaches the program.
class ReleaseWatch : public QObject {
public:
    explicit ReleaseWatch(Times* times) : times(times) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::MouseButtonRelease && !times->up)
            times->up = sinceStart.nsecsElapsed();
        return false;
    }

private:
    Times* times;
};

// Runs the event loop for `ms` without spinning: a busy main thread would take one of the cores the grab tool
// and the X server need, which the program, idle in its event loop, does not.
void wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `ms` have passed, looking every few milliseconds.
template <typename Done> void waitUntil(Done done, int ms) {
    QEventLoop loop;
    QTimer look;
    QObject::connect(&look, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    look.start(5);
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        return 64;
    const int width = std::atoi(argv[1]), height = std::atoi(argv[2]);
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    XServer server(width, height);
    if (!server.isRunning())
        return 2;
    qputenv("DISPLAY", server.display().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM", "xcb");
    qputenv("DBUS_SESSION_BUS_ADDRESS", "disabled:");
    QApplication app(argc, argv);
    sinceStart.start();
    const QImage desktop = busyScreen(width, height).convertToFormat(QImage::Format_RGB32);
    server.setBackground(desktop);
    // Inside the action bar, which sits in the lower right corner of a selection that fills the display.
    const QRect spot(width - 20, height - 30, 4, 4);
    Watcher watcher(server.display(), spot, desktop.copy(spot));
    auto displays = std::make_shared<platform::ScreenDisplays>();
    QTemporaryDir dir;
    int failures = 0;
    for (int run = 0; run < runs; ++run) {
        Times times;
        times.watcher = &watcher;
        bool ended = false;
        const QUrl file = QUrl::fromLocalFile(dir.filePath(QStringLiteral("grab-%1.png").arg(run)));
        auto session = std::make_unique<CaptureSession>(
            file, false,
            [&times](platform::Rect rect, QUrl target, CaptureSession::ScreenRead screenRead) {
                return timedGrab(&times, rect, target, std::move(screenRead));
            },
            [&ended](CaptureResult) { ended = true; }, displays);
        session->begin();
        // The overlay comes up and settles, as it has long done by the time a user has dragged.
        wait(500);
        CaptureSurface* surface = session->panels().front()->surface();
        ReleaseWatch release(&times);
        surface->installEventFilter(&release);
        // The user's drag from corner to corner, through the X server.
        QProcess::startDetached(QStringLiteral("xdotool"),
                                {QStringLiteral("mousemove"), QStringLiteral("0"), QStringLiteral("0"),
                                 QStringLiteral("mousedown"), QStringLiteral("1"),
                                 QStringLiteral("mousemove"), QString::number(width - 1),
                                 QString::number(height - 1), QStringLiteral("mouseup"),
                                 QStringLiteral("1")});
        waitUntil([&] { return (watcher.seen && surface->isEditing()) || ended; }, 20000);
        watcher.stop();
        if (!watcher.seen || !surface->isEditing()) {
            std::fprintf(stderr, "run %d: the edit phase was not shown\n", run);
            return 1;
        }
        const qint64 shown = watcher.seen;
        // Once the shot is in: what the screen shows away from the bars is the desktop as it was grabbed.
        wait(300);
        const QRect probe(width / 4, height / 4, width / 2, height / 4);
        if (screenPixels(qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection(),
                         probe) != desktop.copy(probe))
            ++failures;
        std::printf("%.1f %.1f %.1f\n", double(shown - times.up) / 1e6,
                    double(times.toolEnd - times.toolStart) / 1e6, double(shown - times.toolEnd) / 1e6);
        std::fflush(stdout);
        session->end(CaptureResult::cancelled());
        wait(300);
    }
    if (failures) {
        std::fprintf(stderr, "%d of %d edit phases did not show the grabbed desktop\n", failures, runs);
        return 1;
    }
    return 0;
}
