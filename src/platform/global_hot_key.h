#pragma once

#include <functional>
#include <memory>

namespace platform {

// Ctrl+Shift+2 for the whole desktop, held until destroyed.
class GlobalHotKey {
public:
    virtual ~GlobalHotKey() = default;
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    // The key the way this session allows. On X11 it is grabbed on the root window for every lock-key
    // variant (none, Caps Lock, Num Lock, both); nothing when another client holds one of them (the ones
    // obtained are released) or there is no X11 display. In a Wayland session it is bound through the desktop
    // portal's global shortcuts; nothing when the portal has none, and `refused` is told once if the portal
    // then declines to bind it. `pressed` runs on the main thread for every press.
    static std::unique_ptr<GlobalHotKey> registerCaptureKey(std::function<void()> pressed,
                                                            std::function<void()> refused = {});

protected:
    GlobalHotKey() = default;
};

} // namespace platform
