#include "clipboard_handover.h"

#include "session.h"

#include <QAbstractNativeEventFilter>
#include <QClipboard>
#include <QEventLoop>
#include <QGuiApplication>
#include <QTimer>
#include <cstdlib>
#include <cstring>
#include <xcb/xcb.h>

namespace platform {

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

xcb_window_t selectionOwner(xcb_connection_t* connection, xcb_atom_t selection) {
    xcb_get_selection_owner_reply_t* reply =
        xcb_get_selection_owner_reply(connection, xcb_get_selection_owner(connection, selection), nullptr);
    const xcb_window_t owner = reply ? reply->owner : XCB_NONE;
    std::free(reply);
    return owner;
}

// Ends the wait when the manager answers the request made for `requestor`.
class ManagerAnswer : public QAbstractNativeEventFilter {
public:
    ManagerAnswer(xcb_window_t requestor, QEventLoop& loop) : requestor(requestor), loop(loop) {}

    bool nativeEventFilter(const QByteArray& type, void* message, qintptr*) override {
        if (type != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_SELECTION_NOTIFY ||
            reinterpret_cast<const xcb_selection_notify_event_t*>(event)->requestor != requestor)
            return false;
        answered = true;
        loop.quit();
        return true;
    }

    bool answered = false;

private:
    xcb_window_t requestor;
    QEventLoop& loop;
};

} // namespace

void handClipboardToManager(std::chrono::milliseconds deadline) {
    xcb_connection_t* connection = x11Connection();
    QClipboard* clipboard = QGuiApplication::clipboard();
    if (!connection || !clipboard->ownsClipboard())
        return;
    const xcb_atom_t manager = internAtom(connection, "CLIPBOARD_MANAGER");
    if (selectionOwner(connection, manager) == XCB_NONE)
        return;

    // The request comes from a window of its own, so that its answer cannot be mistaken for Qt's; the
    // manager learns the targets by asking the clipboard's owner, this program, whose loop answers.
    const xcb_window_t requestor = xcb_generate_id(connection);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_create_window(connection, XCB_COPY_FROM_PARENT, requestor, screen->root, -1, -1, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_convert_selection(connection, requestor, manager, internAtom(connection, "SAVE_TARGETS"),
                          internAtom(connection, "_OMBRIX_SAVE_TARGETS"), XCB_CURRENT_TIME);
    xcb_flush(connection);

    QEventLoop loop;
    ManagerAnswer answer(requestor, loop);
    qApp->installNativeEventFilter(&answer);
    QTimer::singleShot(deadline, &loop, &QEventLoop::quit);
    loop.exec();
    qApp->removeNativeEventFilter(&answer);
    xcb_destroy_window(connection, requestor);
    xcb_flush(connection);
    // A manager that keeps images its own way may never answer; Qt would then wait for it once more.
    if (!answer.answered && clipboard->ownsClipboard())
        clipboard->clear();
}

} // namespace platform
