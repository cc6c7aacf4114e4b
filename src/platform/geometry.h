#pragma once

#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <algorithm>
#include <cmath>

// Value types of the program's geometry. The origin is at the lower left and y grows upwards, in views,
// in images and on the global screen; Qt's top-left space is met only at the edges, through the
// conversions at the end of this file.
namespace platform {

struct Point {
    double x = 0;
    double y = 0;

    friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
    double width = 0;
    double height = 0;

    friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
    Point origin;
    Size size;

    constexpr Rect() = default;
    constexpr Rect(double x, double y, double width, double height) : origin{x, y}, size{width, height} {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }

    // Edges are those of the standardised rectangle, so a negative size still answers sensibly.
    double minX() const { return std::min(origin.x, origin.x + size.width); }
    double maxX() const { return std::max(origin.x, origin.x + size.width); }
    double minY() const { return std::min(origin.y, origin.y + size.height); }
    double maxY() const { return std::max(origin.y, origin.y + size.height); }
    double midX() const { return (minX() + maxX()) / 2; }
    double midY() const { return (minY() + maxY()) / 2; }

    bool isEmpty() const { return size.width == 0 || size.height == 0; }

    Rect standardized() const { return {minX(), minY(), maxX() - minX(), maxY() - minY()}; }

    // The smallest rectangle with whole-number edges that contains this one.
    Rect integral() const {
        const double x0 = std::floor(minX());
        const double y0 = std::floor(minY());
        return {x0, y0, std::ceil(maxX()) - x0, std::ceil(maxY()) - y0};
    }

    Rect insetBy(double dx, double dy) const {
        const Rect s = standardized();
        return {s.origin.x + dx, s.origin.y + dy, s.size.width - 2 * dx, s.size.height - 2 * dy};
    }

    Rect offsetBy(double dx, double dy) const {
        return {origin.x + dx, origin.y + dy, size.width, size.height};
    }

    // Half-open on the maximum edges, as a point on a shared edge belongs to one rectangle only.
    bool contains(Point p) const { return p.x >= minX() && p.x < maxX() && p.y >= minY() && p.y < maxY(); }

    bool contains(const Rect& r) const {
        return !r.isEmpty() && r.minX() >= minX() && r.maxX() <= maxX() && r.minY() >= minY() &&
               r.maxY() <= maxY();
    }

    bool intersects(const Rect& r) const {
        return !isEmpty() && !r.isEmpty() && minX() < r.maxX() && r.minX() < maxX() && minY() < r.maxY() &&
               r.minY() < maxY();
    }

    // The common part; an empty rectangle at the origin when there is none.
    Rect intersection(const Rect& r) const {
        if (!intersects(r))
            return {};
        const double x0 = std::max(minX(), r.minX());
        const double y0 = std::max(minY(), r.minY());
        return {x0, y0, std::min(maxX(), r.maxX()) - x0, std::min(maxY(), r.maxY()) - y0};
    }

    Rect united(const Rect& r) const {
        const double x0 = std::min(minX(), r.minX());
        const double y0 = std::min(minY(), r.minY());
        return {x0, y0, std::max(maxX(), r.maxX()) - x0, std::max(maxY(), r.maxY()) - y0};
    }

    friend bool operator==(const Rect&, const Rect&) = default;
};

// Conversions at the edge to Qt's y-down space, given the height of the space (a widget's height, an
// image's height, or the primary display's height for global coordinates).
inline QPointF toQt(Point p, double spaceHeight) {
    return {p.x, spaceHeight - p.y};
}
inline Point fromQt(QPointF p, double spaceHeight) {
    return {p.x(), spaceHeight - p.y()};
}

inline QRectF toQt(const Rect& r, double spaceHeight) {
    return {r.minX(), spaceHeight - r.maxY(), r.maxX() - r.minX(), r.maxY() - r.minY()};
}
inline Rect fromQt(const QRectF& r, double spaceHeight) {
    const QRectF n = r.normalized();
    return {n.x(), spaceHeight - n.y() - n.height(), n.width(), n.height()};
}

inline QSizeF toQt(Size s) {
    return {s.width, s.height};
}
inline Size fromQt(QSizeF s) {
    return {s.width(), s.height()};
}

} // namespace platform
