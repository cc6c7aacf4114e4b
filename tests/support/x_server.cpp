#include "x_server.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QThread>
#include <unistd.h>
#include <xcb/xcb.h>

namespace {

// Asks whether a client can connect yet.
bool answers(const QString& display) {
    xcb_connection_t* c = xcb_connect(display.toLocal8Bit().constData(), nullptr);
    const bool ok = !xcb_connection_has_error(c);
    xcb_disconnect(c);
    return ok;
}

} // namespace

XServer::XServer(int width, int height) {
    // A display number no other server uses; the lock file is how X servers claim one.
    for (int n = 100 + ::getpid() % 300; n < 1000 && number == 0; ++n) {
        if (!QFileInfo::exists(QStringLiteral("/tmp/.X%1-lock").arg(n)) &&
            !QFileInfo::exists(QStringLiteral("/tmp/.X11-unix/X%1").arg(n)))
            number = n;
    }
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral("Xvfb"),
                 {display(), QStringLiteral("-screen"), QStringLiteral("0"),
                  QStringLiteral("%1x%2x24").arg(width).arg(height), QStringLiteral("-noreset"),
                  QStringLiteral("-wr"), QStringLiteral("-nolisten"), QStringLiteral("tcp")});
    if (!server.waitForStarted(5000))
        return;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 10000 && server.state() == QProcess::Running) {
        if (answers(display())) {
            ready = true;
            return;
        }
        QThread::msleep(20);
    }
}

void XServer::paint(int left, int top, int width, int height, unsigned rgb) {
    if (!painter)
        painter = xcb_connect(display().toLocal8Bit().constData(), nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(painter)).data;
    const xcb_window_t window = xcb_generate_id(painter);
    const uint32_t values[] = {rgb, 1};
    xcb_create_window(painter, XCB_COPY_FROM_PARENT, window, screen->root, int16_t(left), int16_t(top),
                      uint16_t(width), uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(painter, window);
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

QProcessEnvironment XServer::environment() const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display());
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("disabled:"));
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    return env;
}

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
