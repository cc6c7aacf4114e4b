#pragma once

#include <QColor>
#include <QRect>

struct xcb_connection_t;

namespace platform {

// Puts an overlay's first frame on the screen with the X server's own pixels. A window without a
// background shows, once mapped, the pixels that were on the screen under it; the server dims those in
// place (XRender) right behind the map request, so the dimmed display is on the screen before this program
// has allocated or painted a pixel of the window. What the display showed is first copied into a pixmap on
// the server, to be read once the overlay is up.
class DisplayCover {
public:
    explicit DisplayCover(xcb_connection_t* connection);
    ~DisplayCover();
    DisplayCover(const DisplayCover&) = delete;
    DisplayCover& operator=(const DisplayCover&) = delete;

    // Whether the server can copy and dim pixels this way.
    bool isAvailable() const { return available; }

    // Whether `window` can be dimmed: of the root's depth, or a 32-bit window with alpha when `seeThrough`.
    bool canDim(unsigned window, bool seeThrough) const;
    // Copies `rect` of the root window (device pixels) as it is now into a pixmap on the server, `into` or
    // else a new one, which the caller reads and frees with `drop`; 0 when the server refused it.
    unsigned hold(const QRect& rect, unsigned into = 0);
    void drop(unsigned pixmap);
    // Lays `dim` over what the mapped `window` shows; a see-through window's pixels become `dim` itself.
    void dim(unsigned window, QColor dim, bool seeThrough);

private:
    xcb_connection_t* connection;
    unsigned root = 0;
    uint8_t depth = 0;
    QRect rootRect;
    // The XRender formats of the root's visual and of 32-bit ARGB.
    unsigned rootFormat = 0;
    unsigned argbFormat = 0;
    bool available = false;
};

} // namespace platform
