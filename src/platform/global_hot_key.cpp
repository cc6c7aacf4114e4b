/*
 * Binds Ctrl+Shift+2 for the whole desktop and calls back when it is pressed. In a Wayland session
 * the work goes to the portal binding; otherwise the key is grabbed on the X11 root window and the
 * object filters the application's native events for it. One list of grabs serves both the
 * matching of events and the release on destruction, so it holds only those the server granted.
 * The application object must exist before an X11 key is registered.
 */
#include "global_hot_key.h"

#include "portal_hot_key.h"
#include "session.h"

#include <QAbstractNativeEventFilter>
#include <QCoreApplication>
#include <QGuiApplication>
#include <cstdlib>
#include <vector>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

namespace platform {

namespace {

constexpr xcb_keysym_t keysymTwo = 0x32; // XK_2
constexpr unsigned chord = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
// Caps Lock and Num Lock (Mod2 on every common keyboard map) must not stop the shortcut.
constexpr unsigned lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2,
                                     XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};

// The first screen's root. Grabbing, matching and ungrabbing must all name the same window, so
// they all ask here.
xcb_window_t rootWindow(xcb_connection_t* c) {
    return xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
}

class X11HotKey : public GlobalHotKey, public QAbstractNativeEventFilter {
public:
    static std::unique_ptr<X11HotKey> grab(std::function<void()> pressed);
    ~X11HotKey() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    X11HotKey() = default;
    void release();

    std::function<void()> pressed;
    // One keycode with one lock variant; `modifiers` includes the chord, as the ungrab must repeat
    // the exact mask of the grab.
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
    };
    std::vector<Grab> grabs;
};

std::unique_ptr<X11HotKey> X11HotKey::grab(std::function<void()> pressed) {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return nullptr;
    std::unique_ptr<X11HotKey> key(new X11HotKey);
    key->pressed = std::move(pressed);

    xcb_key_symbols_t* symbols = xcb_key_symbols_alloc(c);
    // The keysym can sit on several keycodes. The array ends with XCB_NO_SYMBOL and is freed here;
    // two keycodes would mean eight grabs.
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
                // The break leaves only the inner loop; `ok` stops the outer one.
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
    // Installed only once every grab has succeeded. The application keeps a bare pointer, which
    // the destructor takes back.
    QCoreApplication::instance()->installNativeEventFilter(key.get());
    return key;
}

X11HotKey::~X11HotKey() {
    // The application may already be gone when the key is destroyed.
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeNativeEventFilter(this);
    release();
}

void X11HotKey::release() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return;
    for (const Grab& grab : grabs)
        xcb_ungrab_key(c, xcb_keycode_t(grab.keycode), rootWindow(c), uint16_t(grab.modifiers));
    grabs.clear();
    // Ungrab requests are only buffered; unflushed, they could leave the key held until something
    // else is sent.
    xcb_flush(c);
}

bool X11HotKey::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // The top bit only marks an event sent by a client, so it is masked off the type.
    if ((event->response_type & 0x7f) != XCB_KEY_PRESS)
        return false;
    const auto* press = static_cast<const xcb_key_press_event_t*>(message);
    for (const Grab& grab : grabs) {
        // Lock bits are left out of the comparison, Alt and Super are not: Ctrl+Shift is 5, with
        // Caps Lock 7 and still 5 after masking, but with Alt 13, which does not match.
        if (press->detail == grab.keycode && press->event == rootWindow(x11Connection()) &&
            (press->state & (chord | XCB_MOD_MASK_1 | XCB_MOD_MASK_4)) == chord) {
            pressed();
            return true;
        }
    }
    return false;
}

} // namespace

std::unique_ptr<GlobalHotKey> GlobalHotKey::registerCaptureKey(std::function<void()> pressed,
                                                               std::function<void()> refused) {
    // An X11 grab in a Wayland session would fire only while an X11 window has the keyboard.
    if (isWaylandSession())
        return PortalHotKey::bind(QDBusConnection::sessionBus(), std::move(pressed), std::move(refused));
    // Failure shows at once as a null result here, so `refused` is not used.
    return X11HotKey::grab(std::move(pressed));
}

} // namespace platform
