/*
 * Runs a virtual X server on a display number of its own and puts known content on its screen for
 * tests. The constructor picks the number, starts Xvfb and polls until a client can connect.
 * Drawing goes through one lazily opened connection that stays open until the destructor, while
 * the small probes above the class's methods open and close their own. Programs started here get
 * an environment that points them at this display.
 */
#include "x_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Asks whether a client can connect yet.
bool answers(const QString& display) {
    // xcb_connect returns an object even when it fails, so the error has to be asked for, and the
    // disconnect is due in both cases.
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    return ok;
}

// True when the root window's _NET_SUPPORTING_WM_CHECK names a window: a window manager that sets it has
// claimed the screen and manages what is mapped from then on.
bool managed(const QString& display) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    bool found = false;
    if (!xcb_connection_has_error(c)) {
        const char name[] = "_NET_SUPPORTING_WM_CHECK";
        // The 1 asks for the atom only if it exists; a server where no one has used the name
        // answers with none, and there is no property to read. The length, 24, leaves out the
        // terminating zero.
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(sizeof name - 1), name), nullptr);
        if (atom && atom->atom != XCB_ATOM_NONE) {
            xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
            xcb_get_property_reply_t* property = xcb_get_property_reply(
                c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
            // One window id is 4 bytes. A missing property, or one of another type, comes back
            // with length 0.
            found = property && xcb_get_property_value_length(property) == 4;
            free(property);
        }
        free(atom);
    }
    xcb_disconnect(c);
    return found;
}

} // namespace

// The search starts between 100 and 399 depending on the process id, so tests running side by side
// seldom try the same number first: id 4321 starts at 221. `ready` is set only after a client has
// connected.
XServer::XServer(int width, int height, int depth) {
    // A display number no other server uses; the lock file is how X servers claim one.
    for (int n = 100 + ::getpid() % 300; n < 1000 && number == 0; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            number = n;
    }
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // With -noreset the server keeps its state when its last client leaves; otherwise the probes'
    // own disconnects would reset it. -wr makes the root window white.
    server.start(QStringLiteral("Xvfb"),
                 {display(), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x%3").arg(width).arg(height).arg(depth), QStringLiteral("-noreset"),
                  QStringLiteral("-wr"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return;
    QElapsedTimer timer;
    timer.start();
    // Gives up after 10 seconds, or at once when the server exits, for example because another one
    // took the number first.
    while (timer.elapsed() < 10000 && server.state() == QProcess::Running) {
        if (answers(display())) {
            ready = true;
            return;
        }
        QThread::msleep(20);
    }
}

// The window lasts as long as the painter connection, which is why that stays open. Requests are
// buffered, so the function ends with one that needs a reply: when it arrives, the server has
// handled those before it.
void XServer::paint(int left, int top, int width, int height, unsigned rgb) {
    if (!painter)
        painter = xcb_connect(display().toLocal8Bit().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter)).data;
    const xcb_window_t window = xcb_generate_id(painter);
    // The values must follow the order of the mask's bits, background before override-redirect.
    // The 1 keeps a window manager from framing or moving the window.
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(painter, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(left), int16_t(top),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(painter, window);
    free(xcb_get_input_focus_reply(painter, xcb_get_input_focus(painter), nullptr)); // the server has it now
}

void XServer::setBackground(const QImage& image) {
    if (!painter)
        painter = xcb_connect(display().toLocal8Bit().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter)).data;
    // 32-bit words 0x00RRGGBB, as a 24-bit screen keeps them.
    const QImage words = image.convertToFormat(QImage::Format_RGB32);
    const xcb_pixmap_t pixmap = xcb_generate_id(painter);
    xcb_create_pixmap(painter, screen->root_depth, pixmap, screen->root, uint16_t(words.width()),
                      uint16_t(words.height()));
    const xcb_gcontext_t gc = xcb_generate_id(painter);
    xcb_create_gc(painter, gc, pixmap, 0, nullptr);
    // In strips that each fit one request.
    const size_t stride = size_t(words.bytesPerLine());
    // The limit counts units of 4 bytes, and 64 bytes are kept back for the request's header. With
    // a limit of 65535 units and a 1920 pixel wide image, 262076 / 7680 gives 34 rows; 1080 rows
    // then take 31 full strips and one of 26. At least one row keeps the loop moving.
    const int rows = std::max(1, int((size_t(xcb_get_maximum_request_length(painter)) * 4 - 64) / stride));
    for (int top = 0; top < words.height(); top += rows) {
        const int height = std::min(rows, words.height() - top);
        xcb_put_image(painter, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, uint16_t(words.width()),
                      uint16_t(height), 0, int16_t(top), 0, screen->root_depth,
                      uint32_t(stride * size_t(height)), words.constScanLine(top));
    }
    // Setting the background does not repaint by itself. Clearing with width and height 0 covers
    // the whole root window and brings the new image up.
    xcb_change_window_attributes(painter, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
    xcb_clear_area(painter, 0, screen->root, 0, 0, 0, 0);
    xcb_free_gc(painter, gc);
    // The server keeps the pixmap for as long as the background uses it, so the client can let go
    // of its id here.
    xcb_free_pixmap(painter, pixmap);
    free(xcb_get_input_focus_reply(painter, xcb_get_input_focus(painter), nullptr)); // the server has it now
}

XServer::~XServer() {
    if (painter)
        xcb_disconnect(painter);
    server.terminate();
    if (!server.waitForFinished(5000)) {
        server.kill();
        server.waitForFinished(5000);
    }
}

// Starts from the test's own environment and overrides three entries: the display, a bus address
// that keeps clients off the surrounding session's bus, and Qt's platform, so that Qt programs use
// X even when the tests are run from a Wayland desktop.
QProcessEnvironment XServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

// The caller owns the process and has to keep it alive as long as the manager is wanted. Waiting
// for the claim matters because windows mapped earlier might not be managed. On a timeout the
// process is left running for the caller to stop.
bool XServer::startWindowManager(QProcess& process, const QString& program, const QStringList& arguments,
                                 int timeoutMs) const {
    process.setProcessEnvironment(environment());
    process.start(program, arguments);
    if (!process.waitForStarted(5000))
        return false;
    QElapsedTimer timer;
    timer.start();
    while (!managed(display())) {
        if (timer.elapsed() > timeoutMs || process.state() != QProcess::Running)
            return false;
        QThread::msleep(20);
    }
    return true;
}

// Waits for the program's end and drops its standard output. A failed start, a timeout, a crash or
// a non-zero exit code gives false; after a timeout the program is killed first.
bool XServer::run(const QString& program, const QStringList& arguments, int timeoutMs) const {
    QProcess client;
    client.setProcessEnvironment(environment());
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.setStandardOutputFile(QProcess::nullDevice());
    client.start(program, arguments);
    if (!client.waitForFinished(timeoutMs)) {
        client.kill();
        client.waitForFinished();
        return false;
    }
    return client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}
