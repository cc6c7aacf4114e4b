#include "global_hot_key.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>
#include <cstdlib>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace platform {

namespace {

constexpr xcb_keysym_t keysymTwo = 0x32; // XK_2
constexpr unsigned chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock (Mod2 on every common keyboard map) must not stop the shortcut.
constexpr unsigned lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                     XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

xcb_connection_t* connection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

} // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::registerCaptureKey(std::function<void()> pressed) {
    xcb_connection_t* c = connection();
    if (!c)
        return nullptr;
    std::unique_ptr<GlobalHotKey> key(new GlobalHotKey);
    key->pressed = std::move(pressed);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    xcb_keycode_t* codes = symbols ? xcb_key_symbols_get_keycode(symbols, keysymTwo) : nullptr;
    bool ok = codes && codes[0] != XCB_NO_SYMBOL;
    for (xcb_keycode_t* code = codes; ok && *code != XCB_NO_SYMBOL; ++code) {
        for (unsigned lock : lockVariants) {
            // Checked one by one: a grab another client holds fails for that variant alone.
            xcb_generic_error_t* error =
                xcb_request_check(c, xcb_grab_key_checked(c, 1, rootWindow(c), uint16_t(chord | lock), *code,
                                                          XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            if (error) {
                std::free(error);
                ok = false;
                break;
            }
            key->grabs.push_back({*code, chord | lock});
        }
    }
    std::free(codes);
    if (symbols)
        xcb_key_symbols_free(symbols);
    if (!ok)
        return nullptr; // the destructor releases what was obtained
    QCoreApplication::instance()->installNativeEventFilter(key.get());
    return key;
}

GlobalHotKey::~GlobalHotKey() {
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    release();
}

void GlobalHotKey::release() {
    xcb_connection_t* c = connection();
    if (!c)
        return;
    for (const Grab& grab : grabs)
        xcb_ungrab_key(c, xcb_keycode_t(grab.keycode), rootWindow(c), uint16_t(grab.modifiers));
    grabs.clear();
    xcb_flush(c);
}

bool GlobalHotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    for (const Grab& grab : grabs) {
        if (press->detail == grab.keycode && press->event == rootWindow(connection()) &&
            (press->state & (chord | XCB_MOD_MASK_1 | XCB_MOD_MASK_4)) == chord) {
            pressed();
            return true;
        }
    }
    return false;
}

} // namespace platform
