#include "displays.h"

#include "display_cover.h"
#include "session.h"
#include "shared_memory_grab.h"

#include <QCursor>
#include <QGuiApplication>
#include <QHash>
#include <QPixmap>
#include <algorithm>
#include <memory>
#include <xcb/randr.h>
#include <xcb/xcb.h>

namespace platform {

namespace {

template <typename T> using Reply = std::unique_ptr<T, decltype(&free)>;

template <typename T> Reply<T> reply(T* p) {
    return Reply<T>(p, &free);
}

// The RandR monitors' rectangles on the root window, by name (Qt names its screens after them). Qt tells a
// screen's size only in its scaled points, which at a fractional scale no longer say where the display's
// last device pixel is.
QHash<QString, QRect> monitorGeometries() {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return {};
    auto version = reply(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
    if (!version || (version->major_version == 1 && version->minor_version < 5))
        return {};
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    auto monitors = reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
    if (!monitors)
        return {};
    QHash<QString, QRect> result;
    for (auto it = xcb_randr_get_monitors_monitors_iterator(monitors.get()); it.rem;
         xcb_randr_monitor_info_next(&it)) {
        auto name = reply(xcb_get_atom_name_reply(c, xcb_get_atom_name(c, it.data->name), nullptr));
        if (!name)
            continue;
        result.insert(
            QString::fromUtf8(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get())),
            QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    }
    return result;
}

// A screen's rectangle in device pixels. Qt keeps a scaled screen's top left where the device puts it and
// divides only its size.
QRect deviceGeometry(const QScreen* screen, const QHash<QString, QRect>& monitors) {
    const auto monitor = monitors.constFind(screen->name());
    if (monitor != monitors.constEnd())
        return *monitor;
    const QRect geometry = screen->geometry();
    const double ratio = screen->devicePixelRatio();
    return {geometry.topLeft(), QSize(qRound(geometry.width() * ratio), qRound(geometry.height() * ratio))};
}

} // namespace

ScreenDisplays::ScreenDisplays()
    : shownLayout(currentLayout()), sharedGrab(std::make_unique<SharedMemoryGrab>(x11Connection())),
      serverCover(std::make_unique<DisplayCover>(x11Connection())) {
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    // A display that comes or goes is always a change; Qt may still list the one going.
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        shownLayout = currentLayout();
        emit changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, [this](QScreen* screen) {
        shownLayout = currentLayout(screen);
        emit changed();
    });
}

ScreenDisplays::~ScreenDisplays() {
    for (const HeldPicture& held : heldPictures)
        serverCover->drop(held.pixmap);
}

void ScreenDisplays::watch(QScreen* screen) {
    // A new scale shows in the logical geometry, or in the dots per inch where the size stays.
    connect(screen, &QScreen::geometryChanged, this, &ScreenDisplays::compareLayout);
    connect(screen, &QScreen::logicalDotsPerInchChanged, this, &ScreenDisplays::compareLayout);
    connect(screen, &QScreen::physicalDotsPerInchChanged, this, &ScreenDisplays::compareLayout);
}

QList<ScreenDisplays::Layout> ScreenDisplays::currentLayout(const QScreen* leaving) {
    const QHash<QString, QRect> monitors = monitorGeometries();
    QList<Layout> layout;
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen == leaving)
            continue;
        layout.append({screen->name(), screen->geometry(), deviceGeometry(screen, monitors),
                       screen->devicePixelRatio()});
    }
    return layout;
}

void ScreenDisplays::compareLayout() {
    QList<Layout> layout = currentLayout();
    if (layout == shownLayout)
        return;
    shownLayout = std::move(layout);
    emit changed();
}

QList<Display> ScreenDisplays::displays() const {
    QList<QScreen*> screens = QGuiApplication::screens();
    QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary || screens.isEmpty())
        return {};
    // The primary display leads, as the rest of the program expects.
    screens.removeOne(primary);
    screens.prepend(primary);
    const QRect primaryGeometry = primary->geometry();
    const QHash<QString, QRect> monitors = monitorGeometries();
    QList<Display> result;
    for (QScreen* screen : screens) {
        const QRect device = deviceGeometry(screen, monitors);
        result.append({toGlobal(QRectF(screen->geometry()), primaryGeometry),
                       toGlobal(QRectF(screen->availableGeometry()), primaryGeometry), screen,
                       Rect(device.x(), device.y(), device.width(), device.height()),
                       screen->devicePixelRatio()});
    }
    return result;
}

Point ScreenDisplays::pointerLocation() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? toGlobal(QPointF(QCursor::pos()), primary->geometry()) : Point{};
}

QImage Displays::snapshot(const Display& display) const {
    return display.screen ? display.screen->grabWindow(0).toImage() : QImage();
}

bool Displays::cover(const Display&, WId, bool) {
    return false;
}

void Displays::dimShown(WId, QColor, bool) {}

void ScreenDisplays::releaseCaptureMemory() {
    sharedGrab->release();
    std::erase_if(heldPictures, [this](const HeldPicture& held) {
        if (!held.read)
            return false;
        serverCover->drop(held.pixmap);
        return true;
    });
}

namespace {

QRect deviceRect(const Display& display) {
    const Rect& d = display.deviceFrame;
    return QRect(int(d.minX()), int(d.minY()), int(d.width()), int(d.height()));
}

} // namespace

QImage ScreenDisplays::snapshot(const Display& display) const {
    const QRect device = deviceRect(display);
    const auto held = std::find_if(heldPictures.begin(), heldPictures.end(),
                                   [&](const HeldPicture& p) { return p.device == device && !p.read; });
    if (held != heldPictures.end()) {
        held->read = true;
        // The screen itself now shows the overlay: without the picture there is nothing true to show.
        return sharedGrab->grabPixmap(held->pixmap, device.size(), QRect(QPoint(0, 0), device.size()));
    }
    if (display.screen && sharedGrab->isAvailable()) {
        QImage image = sharedGrab->grab(device);
        if (!image.isNull())
            return image;
    }
    return Displays::snapshot(display);
}

bool ScreenDisplays::cover(const Display& display, WId window, bool seeThrough) {
    if (!window || !serverCover->canDim(unsigned(window), seeThrough))
        return false;
    if (seeThrough)
        return true;
    // The picture is read through shared memory only: without it, reading the screen before the overlay
    // goes up costs no more.
    if (!sharedGrab->isAvailable())
        return false;
    const QRect device = deviceRect(display);
    auto held = std::find_if(heldPictures.begin(), heldPictures.end(),
                             [&](const HeldPicture& p) { return p.device == device; });
    if (held == heldPictures.end())
        held = heldPictures.insert(heldPictures.end(), {device, 0, true});
    const unsigned kept = held->pixmap;
    held->pixmap = serverCover->hold(device, kept);
    held->read = false;
    if (held->pixmap)
        return true;
    serverCover->drop(kept);
    heldPictures.erase(held);
    return false;
}

void ScreenDisplays::dimShown(WId window, QColor dim, bool seeThrough) {
    serverCover->dim(unsigned(window), dim, seeThrough);
}

bool ScreenDisplays::isCompositing() const {
    xcb_connection_t* c = x11Connection();
    if (!c)
        return true;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>. The atom is only interned, never
    // created: where nobody ever made it, no manager can own it yet.
    if (!compositingSelection) {
        const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
        auto atom = reply(xcb_intern_atom_reply(
            c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr));
        if (!atom || atom->atom == XCB_ATOM_NONE)
            return false;
        compositingSelection = atom->atom;
    }
    auto owner =
        reply(xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, compositingSelection), nullptr));
    return owner && owner->owner != XCB_NONE;
}

void ScreenDisplays::sync() const {
    if (xcb_connection_t* c = x11Connection())
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

Point ScreenDisplays::toGlobal(QPointF p, const QRect& primary) {
    return {p.x() - primary.x(), double(primary.y() + primary.height()) - p.y()};
}

Rect ScreenDisplays::toGlobal(const QRectF& r, const QRect& primary) {
    return {r.x() - primary.x(), double(primary.y() + primary.height()) - (r.y() + r.height()), r.width(),
            r.height()};
}

QRectF ScreenDisplays::toQtGlobal(const Rect& r, const QRect& primary) {
    return {r.minX() + primary.x(), double(primary.y() + primary.height()) - r.maxY(), r.width(), r.height()};
}

} // namespace platform
