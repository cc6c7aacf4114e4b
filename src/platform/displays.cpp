#include "displays.h"

#include <QCursor>
#include <QGuiApplication>
#include <QPixmap>
#include <QtGui/qguiapplication_platform.h>
#include <memory>
#include <xcb/xcb.h>

namespace platform {

ScreenDisplays::ScreenDisplays() {
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        emit changed();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &Displays::changed);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &Displays::changed);
}

void ScreenDisplays::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &Displays::changed);
    connect(screen, &QScreen::availableGeometryChanged, this, &Displays::changed);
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
    QList<Display> result;
    for (QScreen* screen : screens)
        result.append({toGlobal(QRectF(screen->geometry()), primaryGeometry),
                       toGlobal(QRectF(screen->availableGeometry()), primaryGeometry), screen});
    return result;
}

Point ScreenDisplays::pointerLocation() const {
    QScreen* primary = QGuiApplication::primaryScreen();
    return primary ? toGlobal(QPointF(QCursor::pos()), primary->geometry()) : Point{};
}

QImage Displays::snapshot(const Display& display) const {
    return display.screen ? display.screen->grabWindow(0).toImage() : QImage();
}

bool ScreenDisplays::isCompositing() const {
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    if (QGuiApplication::platformName() != QLatin1String("xcb") || !x11 || !x11->connection())
        return true;
    // A compositing manager owns the selection _NET_WM_CM_S<screen>.
    xcb_connection_t* c = x11->connection();
    const QByteArray name = "_NET_WM_CM_S" + QByteArray::number(0);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, uint16_t(name.size()), name.constData()), nullptr),
        &free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&free)> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr), &free);
    return owner && owner->owner != XCB_NONE;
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
