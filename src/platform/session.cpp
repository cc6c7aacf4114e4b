#include "session.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

namespace platform {

bool isWaylandSession(const QByteArray& waylandDisplay, const QByteArray& sessionType) {
    return !waylandDisplay.isEmpty() || sessionType.trimmed().toLower() == "wayland";
}

bool isWaylandSession() {
    return isWaylandSession(qgetenv("WAYLAND_DISPLAY"), qgetenv("XDG_SESSION_TYPE"));
}

xcb_connection_t* x11Connection() {
    // Asked only of Qt's X11 platform: on any other there is no X11 connection to be had.
    if (!qGuiApp || QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

} // namespace platform
