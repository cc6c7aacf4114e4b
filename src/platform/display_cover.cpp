/*
 * Copies and dims screen pixels inside the X server, over a connection that is borrowed and not
 * closed here. The constructor probes the server once and fills the fields the other methods rely
 * on; if a probe fails, hold and dim do nothing and canDim says no. The order is canDim, then hold
 * where the old pixels are wanted, then the map request, then dim. Drawing requests are flushed
 * without waiting for their outcome.
 */
#include "display_cover.h"

#include <QRgba64>
#include <cstdlib>
#include <memory>
#include <xcb/render.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&free)>;
template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &free);
}

struct Formats {
    unsigned root = 0;
    unsigned argb = 0;
};

// The XRender formats of the root's visual on the first screen and of premultiplied 32-bit ARGB.
Formats formatsOf(xcb_connection_t* c, xcb_visualid_t rootVisual) {
    auto formats = reply(xcb_render_query_pict_formats_reply(c, xcb_render_query_pict_formats(c), nullptr));
    if (!formats)
        return {};
    Formats found;
    for (auto f = xcb_render_query_pict_formats_formats_iterator(formats.get()); f.rem;
         xcb_render_pictforminfo_next(&f)) {
        const xcb_render_directformat_t& d = f.data->direct;
        // Depth 32 alone would also match other channel orders. These shifts ask for pixels laid
        // out as 0xAARRGGBB, so opaque red is 0xffff0000.
        if (f.data->type == XCB_RENDER_PICT_TYPE_DIRECT && f.data->depth == 32 && d.alpha_shift == 24 &&
            d.alpha_mask == 0xff && d.red_shift == 16 && d.green_shift == 8 && d.blue_shift == 0)
            found.argb = f.data->id;
    }
    auto s = xcb_render_query_pict_formats_screens_iterator(formats.get());
    if (!s.rem)
        return found;
    for (auto d = xcb_render_pictscreen_depths_iterator(s.data); d.rem; xcb_render_pictdepth_next(&d)) {
        for (auto v = xcb_render_pictdepth_visuals_iterator(d.data); v.rem; xcb_render_pictvisual_next(&v)) {
            if (v.data->visual == rootVisual)
                found.root = v.data->format;
        }
    }
    return found;
}

} // namespace

DisplayCover::DisplayCover(xcb_connection_t* connection) : connection(connection) {
    if (!connection)
        return;
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    root = screen->root;
    depth = screen->root_depth;
    rootRect = QRect(0, 0, screen->width_in_pixels, screen->height_in_pixels);
    // This block belongs to XCB's own cache and must not be freed, so it is not wrapped in a
    // Reply.
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(connection, &xcb_render_id);
    if (!extension || !extension->present)
        return;
    // FillRectangles came with version 0.1.
    auto version = reply(
        xcb_render_query_version_reply(connection, xcb_render_query_version(connection, 0, 11), nullptr));
    if (!version || (version->major_version == 0 && version->minor_version < 1))
        return;
    const Formats formats = formatsOf(connection, screen->root_visual);
    rootFormat = formats.root;
    argbFormat = formats.argb;
    // A missing ARGB format leaves opaque windows usable; canDim then turns down the see-through
    // ones.
    available = rootFormat != 0;
}

DisplayCover::~DisplayCover() = default;

bool DisplayCover::canDim(unsigned window, bool seeThrough) const {
    if (!available || (seeThrough && !argbFormat))
        return false;
    // An unknown window yields no reply and counts as not dimmable. Under a root of depth 24, a
    // 32-bit window passes only as see-through.
    auto geometry = reply(xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr));
    return geometry && geometry->depth == (seeThrough ? 32 : depth);
}

unsigned DisplayCover::hold(const QRect& rect, unsigned into) {
    // A display is read whole or not at all.
    const QRect area = rect & rootRect;
    // On a 1920x1080 root, a rect of that size at x = 1000 is cut to 920 wide, no longer equals
    // the request and gives 0. A pixmap passed as `into` is not freed then and stays the caller's.
    if (!available || area.isEmpty() || area != rect)
        return 0;
    const auto width = uint16_t(area.width()), height = uint16_t(area.height());
    // The size of a reused pixmap is not checked: it has to come from an earlier hold of an
    // equally large rect.
    xcb_pixmap_t copy = into;
    if (!copy) {
        copy = xcb_generate_id(connection);
        // A display-sized pixmap may be refused; asked while the server has nothing else to do.
        Reply<xcb_generic_error_t> refused = reply(xcb_request_check(
            connection, xcb_create_pixmap_checked(connection, depth, copy, root, width, height)));
        if (refused)
            return 0;
    }
    // The root's pixels with the windows on it, as the screen shows them.
    const xcb_gcontext_t gc = xcb_generate_id(connection);
    const uint32_t mode = XCB_SUBWINDOW_MODE_INCLUDE_INFERIORS;
    xcb_create_gc(connection, gc, copy, XCB_GC_SUBWINDOW_MODE, &mode);
    xcb_copy_area(connection, root, copy, gc, int16_t(area.x()), int16_t(area.y()), 0, 0, width, height);
    xcb_free_gc(connection, gc);
    xcb_flush(connection);
    return copy;
}

void DisplayCover::drop(unsigned pixmap) {
    if (!connection || !pixmap)
        return;
    xcb_free_pixmap(connection, pixmap);
    xcb_flush(connection);
}

void DisplayCover::dim(unsigned window, QColor dim, bool seeThrough) {
    if (!available)
        return;
    const xcb_render_picture_t picture = xcb_generate_id(connection);
    // The format has to match the window's depth, which canDim establishes for the same
    // `seeThrough`; it is not checked again here.
    xcb_render_create_picture(connection, picture, window, seeThrough ? argbFormat : rootFormat, 0, nullptr);
    // XRender takes colours already multiplied by their alpha. Half-opaque black laid over a
    // channel value of 200 leaves about 100, and a second call would leave about 50, so an opaque
    // window is dimmed once per showing.
    const QRgba64 premultiplied = dim.rgba64().premultiplied();
    const xcb_render_color_t color{premultiplied.red(), premultiplied.green(), premultiplied.blue(),
                                   premultiplied.alpha()};
    // As large as a window can be: the server clips it to this one. Its far edges must stay within 16 bits.
    const xcb_rectangle_t whole{0, 0, INT16_MAX, INT16_MAX};
    xcb_render_fill_rectangles(connection, seeThrough ? XCB_RENDER_PICT_OP_SRC : XCB_RENDER_PICT_OP_OVER,
                               picture, color, 1, &whole);
    xcb_render_free_picture(connection, picture);
    xcb_flush(connection);
}

} // namespace platform
