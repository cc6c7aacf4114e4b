// Hot key → overlay drawn, as the user sees it, measured from outside the program by an X client of its own:
// it presses Ctrl+Shift+2 through XTest, watches for the first window mapped and polls a few points of every
// display until each shows the dimmed desktop (the pixel it had before, at 60 %), then presses Escape and
// waits until the desktop is back.
//   overlay_latency --select-local      records a local storage choice for the program's first start
//   overlay_latency --keyboard-in-use   presses Shift alone, as a user types before taking a shot
//   overlay_latency CAPTURES [SETTLE_MS] prints "mapped_ms drawn_ms" per capture on $DISPLAY
#include "platform/user_defaults.h"
#include "storage/screenshot_storage.h"
#include "x_keys.h"

#include <QCoreApplication>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <thread>
#include <vector>
#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

namespace {

using Clock = std::chrono::steady_clock;

template <typename T> using Reply = std::unique_ptr<T, decltype(&free)>;
template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &free);
}

struct Probe {
    int16_t x, y;
    std::array<int, 3> before{};
};

void key(xcb_connection_t* c, xcb_keycode_t code, bool press) {
    xcb_test_fake_input(c, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, code, XCB_CURRENT_TIME, XCB_NONE, 0, 0,
                        0);
}

// Reads every probe in one round trip.
std::vector<std::array<int, 3>> read(xcb_connection_t* c, xcb_window_t root,
                                     const std::vector<Probe>& probes) {
    std::vector<xcb_get_image_cookie_t> cookies;
    for (const Probe& p : probes)
        cookies.push_back(xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, p.x, p.y, 1, 1, ~0u));
    std::vector<std::array<int, 3>> pixels;
    for (auto cookie : cookies) {
        auto image = reply(xcb_get_image_reply(c, cookie, nullptr));
        std::array<int, 3> rgb{-1, -1, -1};
        if (image && xcb_get_image_data_length(image.get()) >= 3) {
            const uint8_t* d = xcb_get_image_data(image.get());
            rgb = {d[2], d[1], d[0]};
        }
        pixels.push_back(rgb);
    }
    return pixels;
}

bool near(int a, int b) {
    return std::abs(a - b) <= 2;
}

bool allDimmed(const std::vector<Probe>& probes, const std::vector<std::array<int, 3>>& now) {
    for (size_t i = 0; i < probes.size(); ++i) {
        for (int ch = 0; ch < 3; ++ch) {
            if (!near(now[i][ch], probes[i].before[ch] * 153 / 255))
                return false;
        }
    }
    return true;
}

bool allRestored(const std::vector<Probe>& probes, const std::vector<std::array<int, 3>>& now) {
    for (size_t i = 0; i < probes.size(); ++i) {
        if (now[i] != probes[i].before)
            return false;
    }
    return true;
}

double msSince(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

int selectLocal(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ombrix"));
    QCoreApplication::setApplicationName(QStringLiteral("Ombrix"));
    ScreenshotStorage(std::make_shared<platform::UserDefaults>()).selectLocal();
    return 0;
}

// The server tells every client to reload its keymap when keys start coming from another device. A user's
// keyboard is the device in use when the hot key comes; the XTest keyboard becomes it only with its first
// key.
int useKeyboard() {
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    const xcb_keycode_t shift = xcb_connection_has_error(c) ? 0 : keycodeOf(c, 0xffe1);
    if (!shift) {
        std::fprintf(stderr, "no X display or no Shift key\n");
        return 1;
    }
    key(c, shift, true);
    key(c, shift, false);
    free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    if (argc > 1 && std::strcmp(argv[1], "--select-local") == 0)
        return selectLocal(argc, argv);
    if (argc > 1 && std::strcmp(argv[1], "--keyboard-in-use") == 0)
        return useKeyboard();
    const int captures = argc > 1 ? std::atoi(argv[1]) : 10;
    const int settleMs = argc > 2 ? std::atoi(argv[2]) : 600;
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c)) {
        std::fprintf(stderr, "no X display\n");
        return 1;
    }
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t root = screen->root;

    // The centre and four points near the corners of every monitor.
    std::vector<Probe> probes;
    auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    auto addMonitor = [&](int x, int y, int w, int h) {
        const int inset = 12;
        probes.push_back({int16_t(x + w / 2), int16_t(y + h / 2)});
        probes.push_back({int16_t(x + inset), int16_t(y + inset)});
        probes.push_back({int16_t(x + w - inset), int16_t(y + inset)});
        probes.push_back({int16_t(x + inset), int16_t(y + h - inset)});
        probes.push_back({int16_t(x + w - inset), int16_t(y + h - inset)});
    };
    if (monitors && xcb_randr_get_monitors_monitors_length(monitors.get()) > 0) {
        for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
             xcb_randr_monitor_info_next(&it))
            addMonitor(it.data->x, it.data->y, it.data->width, it.data->height);
    } else {
        addMonitor(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    }

    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    const xcb_keycode_t control = keycodeOf(c, 0xffe3), shift = keycodeOf(c, 0xffe1),
                        two = keycodeOf(c, 0x32), escape = keycodeOf(c, 0xff1b);
    if (!control || !shift || !two || !escape) {
        std::fprintf(stderr, "keys not found\n");
        return 1;
    }

    for (int n = 0; n < captures; ++n) {
        const auto before = read(c, root, probes);
        for (size_t i = 0; i < probes.size(); ++i)
            probes[i].before = before[i];
        while (auto* e = xcb_poll_for_event(c))
            free(e);

        key(c, control, true);
        key(c, shift, true);
        key(c, two, true);
        xcb_flush(c);
        const Clock::time_point t0 = Clock::now();
        key(c, two, false);
        key(c, shift, false);
        key(c, control, false);
        xcb_flush(c);

        double mapped = -1, drawn = -1;
        while (drawn < 0) {
            while (auto* e = xcb_poll_for_event(c)) {
                if ((e->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0 &&
                    reinterpret_cast<xcb_map_notify_event_t*>(e)->override_redirect)
                    mapped = msSince(t0);
                free(e);
            }
            if (allDimmed(probes, read(c, root, probes)))
                drawn = msSince(t0);
            else if (msSince(t0) > 5000)
                break;
            else
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        std::printf("%.2f %.2f\n", mapped, drawn);
        std::fflush(stdout);

        key(c, escape, true);
        key(c, escape, false);
        xcb_flush(c);
        const Clock::time_point gone = Clock::now();
        while (!allRestored(probes, read(c, root, probes)) && msSince(gone) < 5000)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        if (drawn < 0)
            return 2;
    }
    xcb_disconnect(c);
    return 0;
}
