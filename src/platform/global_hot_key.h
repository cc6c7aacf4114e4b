#pragma once

#include <QAbstractNativeEventFilter>
#include <functional>
#include <memory>
#include <vector>

namespace platform {

// Ctrl+Shift+2 for the whole X11 desktop: grabbed on the root window for every lock-key variant (none,
// Caps Lock, Num Lock, both), so that it works whatever those keys are. Released when destroyed.
class GlobalHotKey : public QAbstractNativeEventFilter {
public:
    // Nothing when the key cannot be had: another client holds one of the variants (the ones obtained are
    // released), or there is no X11 display.
    static std::unique_ptr<GlobalHotKey> registerCaptureKey(std::function<void()> pressed);
    ~GlobalHotKey() override;
    GlobalHotKey(const GlobalHotKey&) = delete;
    GlobalHotKey& operator=(const GlobalHotKey&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    GlobalHotKey() = default;
    void release();

    std::function<void()> pressed;
    struct Grab {
        unsigned keycode;
        unsigned modifiers;
    };
    std::vector<Grab> grabs;
};

} // namespace platform
