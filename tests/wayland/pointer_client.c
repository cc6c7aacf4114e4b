// ombrix-test-pointer: a pointer for tests on a wlroots compositor, where the compositor's own cursor
// commands reach no client. It creates a virtual pointer and plays the commands given on its command line:
//   ombrix-test-pointer WIDTH HEIGHT COMMAND...
// WIDTH × HEIGHT is the output layout's extent in logical pixels, the frame of every position;
// COMMAND is one of
//   move X Y      go to (X, Y) of the layout, top left origin
//   down / up     press / release the left button
//   drag X1 Y1 X2 Y2   move to the first point and rest, press, move to the second in steps, release
//   wait MS       pause
// Without commands it stays, reading lines of them from standard input and answering each with "done" (or
// "bad") once played: a pointer that is there for a whole test, as a mouse is.
// Exits 0 once the compositor has taken every event, 1 on a bad command line or a compositor without the
// protocol.
#define _POSIX_C_SOURCE 199309L
#include "virtual-pointer-client.h"

#include <linux/input-event-codes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <wayland-client.h>

static struct zwlr_virtual_pointer_manager_v1* manager;

static void announce(void* data, struct wl_registry* registry, uint32_t name, const char* interface,
                     uint32_t version) {
    (void)data;
    (void)version;
    if (strcmp(interface, zwlr_virtual_pointer_manager_v1_interface.name) == 0)
        manager = wl_registry_bind(registry, name, &zwlr_virtual_pointer_manager_v1_interface, 1);
}

static void withdraw(void* data, struct wl_registry* registry, uint32_t name) {
    (void)data;
    (void)registry;
    (void)name;
}

static const struct wl_registry_listener registryListener = {announce, withdraw};

static uint32_t now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (uint32_t)(t.tv_sec * 1000 + t.tv_nsec / 1000000);
}

static void rest(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    nanosleep(&t, NULL);
}

struct Pointer {
    struct wl_display* display;
    struct zwlr_virtual_pointer_v1* device;
    uint32_t width, height;
};

// Each event is its own frame, and the compositor has handled it before the next: a client sees the
// gesture as a person's, one step at a time.
static void moveTo(struct Pointer* p, long x, long y) {
    zwlr_virtual_pointer_v1_motion_absolute(p->device, now(), (uint32_t)x, (uint32_t)y, p->width, p->height);
    zwlr_virtual_pointer_v1_frame(p->device);
    wl_display_roundtrip(p->display);
    rest(15);
}

static void button(struct Pointer* p, int pressed) {
    zwlr_virtual_pointer_v1_button(p->device, now(), BTN_LEFT,
                                   pressed ? WL_POINTER_BUTTON_STATE_PRESSED
                                           : WL_POINTER_BUTTON_STATE_RELEASED);
    zwlr_virtual_pointer_v1_frame(p->device);
    wl_display_roundtrip(p->display);
    rest(30);
}

static int number(const char* text, long* value) {
    char* end = NULL;
    *value = strtol(text, &end, 10);
    return end != text && *end == '\0' && *value >= 0;
}

// Plays commands; false at the first it does not understand.
static int play(struct Pointer* p, int argc, char** argv) {
    for (int i = 0; i < argc; ++i) {
        long v[4];
        const char* c = argv[i];
        if (strcmp(c, "move") == 0 && i + 2 < argc && number(argv[i + 1], &v[0]) &&
            number(argv[i + 2], &v[1])) {
            moveTo(p, v[0], v[1]);
            i += 2;
        } else if (strcmp(c, "down") == 0 || strcmp(c, "up") == 0) {
            button(p, c[0] == 'd');
        } else if (strcmp(c, "wait") == 0 && i + 1 < argc && number(argv[i + 1], &v[0])) {
            rest(v[0]);
            i += 1;
        } else if (strcmp(c, "drag") == 0 && i + 4 < argc && number(argv[i + 1], &v[0]) &&
                   number(argv[i + 2], &v[1]) && number(argv[i + 3], &v[2]) && number(argv[i + 4], &v[3])) {
            // As a hand does: onto the start, a moment's rest there, then the press. A press in the same
            // instant as the pointer enters a window is lost on some clients (Qt's among them).
            moveTo(p, v[0], v[1]);
            rest(200);
            button(p, 1);
            const int steps = 8;
            for (int s = 1; s <= steps; ++s)
                moveTo(p, v[0] + (v[2] - v[0]) * s / steps, v[1] + (v[3] - v[1]) * s / steps);
            button(p, 0);
            i += 4;
        } else {
            fprintf(stderr, "bad command at '%s'\n", c);
            return 0;
        }
    }
    return 1;
}

int main(int argc, char** argv) {
    long width = 0, height = 0;
    if (argc < 3 || !number(argv[1], &width) || !number(argv[2], &height) || width == 0 || height == 0) {
        fprintf(stderr, "usage: %s WIDTH HEIGHT COMMAND...\n", argv[0]);
        return 1;
    }
    struct Pointer p = {wl_display_connect(NULL), NULL, (uint32_t)width, (uint32_t)height};
    if (!p.display) {
        fprintf(stderr, "no Wayland display\n");
        return 1;
    }
    struct wl_registry* registry = wl_display_get_registry(p.display);
    wl_registry_add_listener(registry, &registryListener, NULL);
    wl_display_roundtrip(p.display);
    if (!manager) {
        fprintf(stderr, "the compositor offers no virtual pointer\n");
        return 1;
    }
    p.device = zwlr_virtual_pointer_manager_v1_create_virtual_pointer(manager, NULL);
    wl_display_roundtrip(p.display);

    if (argc > 3)
        return play(&p, argc - 3, argv + 3) ? 0 : 1;
    char line[4096];
    while (fgets(line, sizeof line, stdin)) {
        char* words[256];
        int count = 0;
        for (char* w = strtok(line, " \t\n"); w && count < 256; w = strtok(NULL, " \t\n"))
            words[count++] = w;
        const int ok = play(&p, count, words);
        printf(ok ? "done\n" : "bad\n");
        fflush(stdout);
    }
    zwlr_virtual_pointer_v1_destroy(p.device);
    zwlr_virtual_pointer_manager_v1_destroy(manager);
    wl_display_roundtrip(p.display);
    wl_display_disconnect(p.display);
    return 0;
}
