/*
 * Speaks to the X server directly through xcb to set window properties, move the input focus and
 * notice property changes. The public functions share the connection from x11Connection() and
 * return early when it or the window is null. Property names become atoms first; the requests that
 * follow are only buffered, so the functions that change something end with a flush. The watcher
 * instead stays installed as an application-wide event filter.
 */
#include "window_roles.h"

#include "session.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QWindow>
#include <cstdlib>
#include <memory>
#include <vector>
#include <xcb/xcb.h>

namespace platform {

namespace {

// Waits for the server's reply, so each call costs a round trip. The 0 asks the server to create a
// missing atom, which leaves XCB_ATOM_NONE for a request that got no reply.
xcb_atom_t atom(xcb_connection_t* c, const QByteArray& name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(name.size()), name.constData()), nullptr),
        &free);
    return reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
}

class FrameExtentsWatch : public QObject, public QAbstractNativeEventFilter {
public:
    FrameExtentsWatch(QObject* context, xcb_window_t window, xcb_atom_t property, std::function<void()> changed)
        : QObject(context), window(window), property(property), changed(std::move(changed)) {
        QCoreApplication::instance()->installNativeEventFilter(this);
    }
    ~FrameExtentsWatch() override {
        // The context may outlive the application object, and then there is no filter list to
        // leave.
        if (QCoreApplication* application = QCoreApplication::instance())
            application->removeNativeEventFilter(this);
    }
    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit marks events sent by another client, so it is masked off: 0x9C and 0x1C both
        // count as property changes (28).
        if ((event->response_type & 0x7f) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* notify = static_cast<const xcb_property_notify_event_t*>(message);
        // Queued: the toolkit reads the new extents after this filter has seen the event.
        if (notify->window == window && notify->atom == property)
            QMetaObject::invokeMethod(this, changed, Qt::QueuedConnection);
        // The event is never consumed, since the toolkit needs it as well.
        return false;
    }

private:
    xcb_window_t window;
    xcb_atom_t property;
    std::function<void()> changed;
};

} // namespace

void watchFrameExtents(QWindow* window, QObject* context, std::function<void()> changed) {
    xcb_connection_t* c = x11Connection();
    if (!window || !context || !c)
        return;
    const xcb_atom_t property = atom(c, "_NET_FRAME_EXTENTS");
    // No pointer is kept: the context, as QObject parent, deletes the watcher.
    if (property != XCB_ATOM_NONE)
        new FrameExtentsWatch(context, xcb_window_t(window->winId()), property, std::move(changed));
}

void showOnEveryDesktop(QWindow* window) {
    xcb_connection_t* c = x11Connection();
    if (!window || !c)
        return;
    const auto id = xcb_window_t(window->winId());
    // Before a map the window manager reads these as the window's initial state. Qt adds its own states
    // to the list when it maps the window.
    const uint32_t everyDesktop = 0xFFFFFFFF;
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_DESKTOP"), XCB_ATOM_CARDINAL, 32, 1,
                        &everyDesktop);
    std::vector<xcb_atom_t> states;
    for (const char* name :
         {"_NET_WM_STATE_STICKY", "_NET_WM_STATE_SKIP_TASKBAR", "_NET_WM_STATE_SKIP_PAGER"})
        if (const xcb_atom_t state = atom(c, name); state != XCB_ATOM_NONE)
            states.push_back(state);
    // Replacing overwrites the whole list, so the states are collected first and written together.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, id, atom(c, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    xcb_flush(c);
}

void takeKeyboard(QWindow* window) {
    xcb_connection_t* c = x11Connection();
    // Windows under the window manager's control are left alone.
    if (!window || !c || !(window->flags() & Qt::X11BypassWindowManagerHint))
        return;
    xcb_set_input_focus(c, XCB_INPUT_FOCUS_PARENT, xcb_window_t(window->winId()), XCB_CURRENT_TIME);
    xcb_flush(c);
}

} // namespace platform
