/*
 * Draws marks in image pixels with y up, sized in proportion to the image. Mark::paint serves both
 * the bitmap, through paintMarks, and a live preview; the caller sets up the transform and passes
 * the full image size. Line widths, trail widths and label size derive from strokeUnit, so a
 * change there moves them together. paintMarks follows the list's order, so later marks cover
 * earlier ones.
 */
#include "mark.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <algorithm>
#include <cmath>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace {

// Half the opening of the arrow head, in radians (about 30°).
constexpr double barbAngle = 0.52;
constexpr double markerAlpha = 0.42;

// The painter's user space is already y-up image pixels, so values carry over unchanged.
QPointF qt(Point p) {
    return {p.x, p.y};
}
QRectF qt(const Rect& r) {
    return {r.x(), r.y(), r.width(), r.height()};
}

void strokePath(QPainter& painter, const QPainterPath& path, const QColor& colour, double width) {
    // Miter joins keep a box's corners square; strokeTrail uses round joins for freehand turns.
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

// From (0, 0) to (100, 0) at width 3 the head is min(45, 15) = 15, so the barbs run from the tip
// to about (87, 7.5) and (87, -7.5). With equal ends the head is 0 long.
QPainterPath arrowPath(Point from, Point to, double width) {
    const double dx = to.x - from.x, dy = to.y - from.y;
    const double angle = std::atan2(dy, dx);
    const double head = Mark::arrowHeadLength(std::hypot(dx, dy), width);
    QPainterPath path(qt(from));
    path.lineTo(qt(to));
    for (double side : {-barbAngle, barbAngle}) {
        path.moveTo(qt(to));
        path.lineTo(to.x - head * std::cos(angle + side), to.y - head * std::sin(angle + side));
    }
    return path;
}

// The label's letters on a box of the ink's colour, upright although the painter's y axis points up:
// `origin` is the lower left of the line box.
void paintLabel(QPainter& painter, const Mark& mark, double fontSize) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setBold(true);
    // The device turns points into its own pixels; asking for the size in its units keeps the letters
    // `fontSize` image pixels tall on a bitmap and on a scaled view alike.
    const int dpi = painter.device()->logicalDpiY();
    // At 96 dpi a 40-pixel size is requested as 30 points. If the device reports no resolution, 72
    // makes points and pixels equal.
    font.setPointSizeF(fontSize * 72.0 / (dpi > 0 ? dpi : 72));
    const QFontMetricsF metrics(font, painter.device());
    const QTransform imageSpace = painter.transform();
    painter.translate(mark.from.x, mark.from.y);
    // Turns y down again so the letters aren't mirrored; the box therefore spans -height to 0,
    // which is upward from the origin. The saved transform is restored at the end, or the next
    // mark would be drawn in this space.
    painter.scale(1, -1);
    painter.fillRect(QRectF(0, -metrics.height(), metrics.horizontalAdvance(mark.text), metrics.height()),
                     color(mark.ink));
    painter.setFont(font);
    painter.setPen(textForeground(mark.ink));
    // The baseline sits one descent above the box's lower edge, leaving room for tails such as
    // that of a "p".
    painter.drawText(QPointF(0, -metrics.descent()), mark.text);
    painter.setTransform(imageSpace);
}

} // namespace

Mark::Mark(Tool tool, Point from, Point to, QString text, Ink ink, StrokeWeight weight,
           std::vector<Point> points)
    : tool(tool), from(from), to(to), text(std::move(text)), ink(ink), weight(weight),
      points(std::move(points)) {}

Mark::Mark(Tool tool, Point from, Point to, QString text, Ink ink, std::vector<Point> points)
    : Mark(tool, from, to, std::move(text), ink, StrokeWeight::regular, std::move(points)) {}

// A repeated position adds nothing, so a trail gets no zero-length segments from here. The other
// tools keep just their two ends.
void Mark::extend(Point p) {
    if (p == to)
        return;
    if (isFreehand(tool))
        points.push_back(p);
    to = p;
}

// Works for a drag in any direction: from (90, 20) to (40, 60) gives x 40, y 20, width 50, height
// 40.
Rect Mark::rect() const {
    return {std::min(from.x, to.x), std::min(from.y, to.y), std::abs(to.x - from.x), std::abs(to.y - from.y)};
}

Rect Mark::bounds(Size imageSize) const {
    const double width = lineWidth(imageSize);
    double minX = std::min(from.x, to.x), maxX = std::max(from.x, to.x);
    double minY = std::min(from.y, to.y), maxY = std::max(from.y, to.y);
    for (Point p : points) {
        minX = std::min(minX, p.x), maxX = std::max(maxX, p.x);
        minY = std::min(minY, p.y), maxY = std::max(maxY, p.y);
    }
    // A stroke reaches half its width to either side of its path, so a full width leaves room to
    // spare.
    double pad = width;
    switch (tool) {
    case Tool::pencil:
    case Tool::marker:
        pad = trail(imageSize).width;
        break;
    case Tool::arrow: {
        // The barbs are at most one head length from the tip, in any direction.
        pad = width + arrowHeadLength(std::hypot(to.x - from.x, to.y - from.y), width);
        break;
    }
    case Tool::text: {
        // The line box starts at `from` and rises by about the font size; glyphs may reach beyond it.
        const double font = labelFontSize(imageSize);
        // The text isn't measured: the width runs to one font size past the image's right edge,
        // whatever the label's length.
        return {from.x - font, from.y - font, imageSize.width - from.x + 2 * font, 4 * font};
    }
    case Tool::cover:
        pad = 1;
        break;
    case Tool::line:
    case Tool::box:
        break;
    }
    pad += 2;
    return {minX - pad, minY - pad, maxX - minX + 2 * pad, maxY - minY + 2 * pad};
}

double Mark::strokeUnit(Size imageSize) {
    // The shorter side decides: 1920 by 1080 gives 6.75, while 400 by 300 would give 1.875 and is
    // raised to 3 so lines stay visible.
    return std::max(std::min(imageSize.width, imageSize.height) / 160, 3.0);
}

double Mark::lineWidth(Size imageSize) const {
    return strokeUnit(imageSize) * multiplier(weight);
}

double Mark::arrowHeadLength(double length, double lineWidth) {
    // The 45% limit keeps a short arrow from being all head: length 20 at width 3 gives 9, not 15.
    return std::min(0.45 * length, 5 * lineWidth);
}

// Opacity is separate from the colour so that the canvas can build an opaque layer and fade it
// once, while paint puts it into the colour.
Mark::Trail Mark::trail(Size imageSize) const {
    const double width = lineWidth(imageSize);
    if (tool == Tool::marker)
        return {color(ink), 4 * width, markerAlpha};
    return {color(ink), width, 1.0};
}

void Mark::strokeTrail(QPainter& painter, Point from, const std::vector<Point>& points, const QColor& colour,
                       double width) {
    // A path with no segments would leave nothing visible, so a click becomes a filled dot as wide
    // as the stroke.
    if (points.empty()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(colour);
        painter.drawEllipse(qt(from), width / 2, width / 2);
        return;
    }
    // One path for the whole trail, so translucent ink does not darken where the trail crosses
    // itself.
    QPainterPath path(qt(from));
    for (Point p : points)
        path.lineTo(qt(p));
    painter.setPen(QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

double Mark::labelFontSize(Size imageSize) {
    // Independent of the stroke weight: a 1920 by 1080 image gets 40.5 pixels.
    return 6 * strokeUnit(imageSize);
}

void Mark::paint(QPainter& painter, Size imageSize) const {
    const double width = lineWidth(imageSize);
    const QColor colour = color(ink);
    painter.setRenderHint(QPainter::Antialiasing);
    switch (tool) {
    case Tool::pencil:
    case Tool::marker: {
        const Trail style = trail(imageSize);
        QColor translucent = style.colour;
        translucent.setAlphaF(style.opacity);
        strokeTrail(painter, from, points, translucent, style.width);
        break;
    }
    case Tool::line: {
        QPainterPath path(qt(from));
        path.lineTo(qt(to));
        strokePath(painter, path, colour, width);
        break;
    }
    case Tool::arrow:
        strokePath(painter, arrowPath(from, to, width), colour, width);
        break;
    case Tool::box: {
        QPainterPath path;
        path.addRect(qt(rect()));
        strokePath(painter, path, colour, width);
        break;
    }
    case Tool::text:
        paintLabel(painter, *this, labelFontSize(imageSize));
        break;
    case Tool::cover:
        // Opaque black whatever the ink and weight, so pixels inside are replaced, not tinted.
        painter.fillRect(qt(rect()), Qt::black);
        break;
    }
}

bool paintMarks(QImage& image, const std::vector<Mark>& marks) {
    return paintMarks(image, marks, 0, image.height());
}

bool paintMarks(QImage& image, const std::vector<Mark>& marks, int first, int last) {
    QPainter painter;
    // Fails for a null image, for example; nothing has been drawn then.
    if (!painter.begin(&image))
        return false;
    // Set before the flip, so rows count from the top and `last` is excluded: 100 and 200 leave
    // 100 rows open to drawing.
    if (first > 0 || last < image.height())
        painter.setClipRect(0, first, image.width(), last - first);
    painter.translate(0, image.height());
    painter.scale(1, -1);
    // The whole image's size even for a band, so that a mark has the same width and position in
    // each band.
    const Size size{double(image.width()), double(image.height())};
    for (const Mark& mark : marks)
        mark.paint(painter, size);
    return true;
}
