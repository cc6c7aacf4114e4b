/*
 * Turns a drag into a selection, and a selection into the pixel rectangle and text argument for
 * the capture tool. Points have y going up while device pixels have y going down, so the
 * conversions flip the vertical axis along the way. The functions keep no state.
 */
#include "capture_geometry.h"

#include <cmath>

using platform::Point;
using platform::Rect;

namespace capture {

Rect candidateRect(Point start, Point current, const Rect& bounds) {
    // Taking the smaller corner and absolute differences lets the drag run in any direction.
    const Rect raw(std::min(start.x, current.x), std::min(start.y, current.y), std::abs(start.x - current.x),
                   std::abs(start.y - current.y));
    const Rect whole = raw.integral();
    // A line or a point still has an extent once made whole; the surface keeps what lies on it.
    const double x0 = std::max(whole.minX(), bounds.minX()), y0 = std::max(whole.minY(), bounds.minY());
    const double x1 = std::min(whole.maxX(), bounds.maxX()), y1 = std::min(whole.maxY(), bounds.maxY());
    if (x1 <= x0 || y1 <= y0)
        return {};
    return {x0, y0, x1 - x0, y1 - y0};
}

bool isSelection(const Rect& rect) {
    return rect.width() >= 2 && rect.height() >= 2;
}

Rect quartzRect(const Rect& rect, double primaryTop) {
    // The top edge becomes the origin: with primaryTop 900, a rectangle from y 100 to 300 starts
    // at 600.
    return {rect.minX(), primaryTop - rect.maxY(), rect.width(), rect.height()};
}

Rect devicePixels(const Rect& rect, double displayHeight, double devicePixelRatio) {
    const Rect topDown = quartzRect(rect, displayHeight);
    // A product that misses a whole number by rounding error alone is that number.
    constexpr double slack = 1e-6;
    // Edges are rounded, not sizes: at a ratio of 1.25, x from 10 to 20 becomes 12.5 to 25, hence
    // 12 to 25 and a width of 13.
    const double x0 = std::floor(topDown.minX() * devicePixelRatio + slack);
    const double y0 = std::floor(topDown.minY() * devicePixelRatio + slack);
    const double x1 = std::ceil(topDown.maxX() * devicePixelRatio - slack);
    const double y1 = std::ceil(topDown.maxY() * devicePixelRatio - slack);
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect deviceRect(const Rect& selection, const platform::Display& display, const platform::Display& primary) {
    const Rect& frame = display.frame;
    const Rect& device = display.deviceFrame;
    const Rect local = devicePixels(selection.offsetBy(-frame.minX(), -frame.minY()), frame.height(),
                                    display.devicePixelRatio);
    const Rect onRoot = local.offsetBy(device.minX(), device.minY()).intersection(device);
    // A display left of or above the primary one yields negative coordinates.
    return onRoot.offsetBy(-primary.deviceFrame.minX(), -primary.deviceFrame.minY());
}

QString rectangleArgument(const Rect& rect) {
    auto whole = [](double v) { return QString::number(qint64(std::trunc(v))); };
    return whole(rect.minX()) + u',' + whole(rect.minY()) + u',' + whole(rect.width()) + u',' +
           whole(rect.height());
}

int keyDisplayIndex(const QList<Rect>& frames, Point pointer) {
    for (int i = 0; i < frames.size(); ++i) {
        if (frames[i].contains(pointer))
            return i;
    }
    // A pointer in a gap between displays gets the first one.
    return frames.isEmpty() ? -1 : 0;
}

} // namespace capture
