#pragma once

#include <QByteArray>

struct xcb_connection_t;

namespace platform {

// Whether the desktop is a Wayland session, whichever Qt platform plugin this program runs on (under
// XWayland too): WAYLAND_DISPLAY is set or XDG_SESSION_TYPE says "wayland". There the screen is read and
// the global shortcut bound through the desktop portal, never through X11.
bool isWaylandSession();
bool isWaylandSession(const QByteArray& waylandDisplay, const QByteArray& sessionType);

// The X11 connection Qt runs on, or nothing when Qt runs on another platform. Never opens one.
xcb_connection_t* x11Connection();

} // namespace platform
