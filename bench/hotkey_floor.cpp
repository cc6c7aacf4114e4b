// The floor for the hot key → overlay drawn: an X client that does nothing but what the overlay's first frame
// needs. It grabs Ctrl+Shift+2 on the root window; on the key it has the server copy the display, maps a
// window without background over it and dims that in place (the program's own DisplayCover); Escape takes it
// down and drops the copy, as a finished capture does. No toolkit, no panels, nothing painted.
//   hotkey_floor        runs on $DISPLAY until killed
#include "platform/display_cover.h"
#include "x_keys.h"

#include <QColor>
#include <QRect>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <xcb/xcb.h>

int main() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_keycode_t two = keycodeOf(c, 0x32), escape = keycodeOf(c, 0xff1b);
    platform::DisplayCover cover(c);
    if (!two || !escape || !cover.isAvailable()) {
        std::fprintf(stderr, "keys or XRender missing\n");
        return 1;
    }
    const QRect display(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    const xcb_window_t window = xcb_generate_id(c);
    const uint32_t values[] = {1, XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(c, screen->root_depth, window, screen->root, 0, 0, uint16_t(display.width()),
                      uint16_t(display.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_grab_key(c, 1, screen->root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT, two, XCB_GRAB_MODE_ASYNC,
                 XCB_GRAB_MODE_ASYNC);
    xcb_flush(c);
    unsigned copy = 0;
    while (auto* event = xcb_wait_for_event(c)) {
        if ((event->response_type & 0x7f) == XCB_KEY_PRESS) {
            const auto* press = reinterpret_cast<xcb_key_press_event_t*>(event);
            if (press->detail == two && !copy) {
                copy = cover.hold(display);
                xcb_map_window(c, window);
                cover.dim(window, QColor(0, 0, 0, 102), false);
                xcb_grab_keyboard(c, 1, window, XCB_CURRENT_TIME, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                xcb_flush(c);
            } else if (press->detail == escape && copy) {
                xcb_ungrab_keyboard(c, XCB_CURRENT_TIME);
                xcb_unmap_window(c, window);
                cover.drop(copy);
                copy = 0;
            }
        }
        free(event);
    }
    xcb_disconnect(c);
    return 0;
}
