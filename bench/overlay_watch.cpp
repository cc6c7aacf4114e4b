// Times a command that should put a capture overlay on the screen, as the user sees it: from the command's
// exec to its exit, to the first window mapped, and to the first frame drawn (a watched pixel of the root
// window differs from its colour before). Before it starts it waits until the pixel shows the expected
// colour again, so runs can follow one another.
//   overlay_watch X Y RRGGBB COMMAND [ARGUMENTS...]
// Prints "exit_ms mapped_ms drawn_ms" (-1 where it did not happen within 10 s); exits 1 when nothing was
// drawn.
#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

double now() {
    timespec t{};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// The root window's pixel as 0xRRGGBB (24-bit TrueColor, as Xvfb runs here).
std::uint32_t pixel(xcb_connection_t* c, xcb_window_t root, int x, int y) {
    const auto cookie = xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, root, std::int16_t(x), std::int16_t(y), 1, 1,
                                      ~0u);
    std::unique_ptr<xcb_get_image_reply_t, decltype(&std::free)> reply(xcb_get_image_reply(c, cookie, nullptr),
                                                                      &std::free);
    if (!reply || xcb_get_image_data_length(reply.get()) < 4)
        return ~0u;
    const std::uint8_t* data = xcb_get_image_data(reply.get());
    return std::uint32_t(data[2]) << 16 | std::uint32_t(data[1]) << 8 | data[0];
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::fprintf(stderr, "usage: overlay_watch X Y RRGGBB COMMAND [ARGUMENTS...]\n");
        return 2;
    }
    const int x = std::atoi(argv[1]), y = std::atoi(argv[2]);
    const auto expected = std::uint32_t(std::strtoul(argv[3], nullptr, 16));
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(c))
        return 2;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;

    // The screen as it was: the last overlay gone, and a pause for the program to settle after it, as
    // between two captures of a user (OVERLAY_WATCH_PAUSE_MS, a second unless given).
    const double ready = now() + 10000;
    while (pixel(c, root, x, y) != expected && now() < ready)
        ::usleep(5000);
    const char* pause = std::getenv("OVERLAY_WATCH_PAUSE_MS");
    ::usleep(useconds_t(pause ? std::atoi(pause) : 1000) * 1000);

    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_discard_reply(c, xcb_get_input_focus(c).sequence);
    xcb_flush(c);

    const double start = now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[4], nullptr, nullptr, argv + 4, environ) != 0)
        return 2;
    std::atomic<double> exited{-1};
    std::thread reaper([&] {
        int status = 0;
        ::waitpid(child, &status, 0);
        exited = now() - start;
    });

    double mapped = -1, drawn = -1;
    const double deadline = start + 10000;
    while (drawn < 0 && now() < deadline) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
            if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY && mapped < 0)
                mapped = now() - start;
            std::free(event);
        }
        if (pixel(c, root, x, y) != expected)
            drawn = now() - start;
        else
            ::usleep(1000);
    }
    reaper.join();
    std::printf("%.2f %.2f %.2f\n", exited.load(), mapped, drawn);
    xcb_disconnect(c);
    return drawn < 0;
}
