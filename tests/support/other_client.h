#pragma once

#include <QString>
#include <QThread>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

// Another X client on the test's server: it can hold Ctrl+Shift+2 on the root window, as a program that
// took the key first would, and open a plain window that takes the focus. Everything it holds goes with it.
class OtherClient {
public:
    explicit OtherClient(const QString& display)
        : c(xcb_connect(display.toLocal8Bit().constData(), nullptr)),
          root(xcb_setup_roots_iterator(xcb_get_setup(c)).data->root) {}
    ~OtherClient() { xcb_disconnect(c); }
    OtherClient(const OtherClient&) = delete;
    OtherClient& operator=(const OtherClient&) = delete;

    // Takes Ctrl+Shift+2 with these lock keys on the root window; true when this client now holds it.
    bool grabShortcut(uint16_t locks = 0) {
        xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
        xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols, 0x32);
        xcb_generic_error_t* error =
            xcb_request_check(c, xcb_grab_key_checked(c, 1, root, chord | locks, codes[0],
                                                      XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        const bool held = error == nullptr;
        std::free(error);
        if (held) {
            keycode = codes[0];
            heldLocks = locks;
        }
        std::free(codes);
        xcb_key_symbols_free(symbols);
        return held;
    }
    void releaseShortcut() {
        xcb_ungrab_key(c, keycode, root, chord | heldLocks);
        xcb_flush(c);
    }

    // A plain managed window, shown; its id, for xdotool to activate.
    xcb_window_t openWindow(int left, int top, int width, int height) {
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        const xcb_window_t window = xcb_generate_id(c);
        const uint32_t values[] = {screen->white_pixel};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, window, root, int16_t(left), int16_t(top), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL, values);
        xcb_map_window(c, window);
        // Shown once the window manager has framed and mapped it.
        for (int tries = 0; tries < 250; ++tries) {
            xcb_get_window_attributes_reply_t* attributes =
                xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
            const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
            std::free(attributes);
            if (viewable)
                break;
            QThread::msleep(20);
        }
        return window;
    }
    xcb_window_t focus() {
        xcb_get_input_focus_reply_t* reply = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr);
        const xcb_window_t window = reply ? reply->focus : XCB_NONE;
        std::free(reply);
        return window;
    }

    // True when a client can take Ctrl+Shift+2 on the root window now; it is given back at once.
    static bool shortcutIsFree(const QString& display) {
        OtherClient probe(display);
        if (!probe.grabShortcut())
            return false;
        probe.releaseShortcut();
        return true;
    }

private:
    static constexpr uint16_t chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
    xcb_connection_t* c;
    xcb_window_t root;
    xcb_keycode_t keycode = 0;
    uint16_t heldLocks = 0;
};
