/*
 * Draws a fixed set of named symbols as vector glyphs. Each builder function adds strokes, fills
 * and cuts to an `Outline` in the glyph's own coordinates, and `make` pairs the merged path with
 * the size of its box. The glyphs sit in one table, filled on first use, which `hasGlyph`,
 * `glyphSize` and `drawGlyph` all look up by name. The order of steps inside a builder matters,
 * because a cut removes only what has been added before it.
 */
#include "system_symbols.h"

#include <QHash>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QTransform>
#include <cmath>

namespace platform {

namespace {

// The stroke of a medium-weight symbol at 15 points.
constexpr qreal lineWidth = 1.6;

// A glyph is built as one filled outline: strokes and fills are united and gaps are cut out, so a
// translucent colour covers every part of it exactly once.
class Outline {
public:
    void stroke(const QPainterPath& path, qreal width = lineWidth) { fill(stroked(path, width)); }
    void fill(const QPainterPath& path) { shape = shape.united(path); }
    // Clears a band of the given width along the path, where one part passes behind another.
    void cutStroke(const QPainterPath& path, qreal width) { cut(stroked(path, width)); }
    void cut(const QPainterPath& path) { shape = shape.subtracted(path); }

    QPainterPath shape;

private:
    // The outline reaches half the width to each side of the path: at the default 1.6, a line at x
    // = 0.8 covers 0 to 1.6. That is why many glyphs start at 0.8, which puts their outer edge on
    // the edge of the box.
    static QPainterPath stroked(const QPainterPath& path, qreal width) {
        QPainterPathStroker stroker;
        stroker.setWidth(width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::RoundJoin);
        return stroker.createStroke(path);
    }
};

QPainterPath polyline(std::initializer_list<QPointF> points) {
    QPainterPath path;
    for (const QPointF& p : points) {
        // The first point must be a `moveTo`; a `lineTo` on an empty path would draw a line from
        // (0, 0).
        if (path.elementCount() == 0)
            path.moveTo(p);
        else
            path.lineTo(p);
    }
    return path;
}

QPainterPath polygon(std::initializer_list<QPointF> points) {
    QPainterPath path = polyline(points);
    // Closing the path gives the last corner a join like the others, instead of two separate line
    // ends.
    path.closeSubpath();
    return path;
}

QPainterPath roundedRect(const QRectF& rect, qreal radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath ellipse(QPointF centre, qreal rx, qreal ry) {
    QPainterPath path;
    path.addEllipse(centre, rx, ry);
    return path;
}

// Glyph coordinates are those of the painter that draws them: origin at the top left of the glyph's
// box, y down. The slanted glyphs are drawn along +x and turned up to the right.
QTransform slanted(qreal x, qreal y) {
    // Points are rotated first and then moved. With y down, -45 degrees turns +x up to the right:
    // under `slanted(1.3, 14.7)` the point (10, 0) lands near (8.4, 7.6).
    return QTransform::fromTranslate(x, y).rotate(-45);
}

void viewfinder(Outline& o) {
    QPainterPath corner;
    corner.moveTo(0.8, 6.2);
    corner.lineTo(0.8, 3.8);
    corner.quadTo(0.8, 0.8, 3.8, 0.8);
    corner.lineTo(6.2, 0.8);
    // One corner is drawn four times: as it is, mirrored in x, in y and in both. Mirroring maps x
    // to 17 - x, where 17 is the side of the box, so 0.8 becomes 16.2.
    for (const QTransform& mirror : {QTransform(), QTransform(-1, 0, 0, 1, 17, 0),
                                     QTransform(1, 0, 0, -1, 0, 17), QTransform(-1, 0, 0, -1, 17, 17)})
        o.stroke(mirror.map(corner));
}

// Drawn along +x with the point at the local origin: the cone ends at 4.6 and the body at 17.2.
// After the turn the farthest corner lies near x = 15.2, and half the stroke brings it to the box
// width of 16, so a longer or thicker pencil needs a larger box.
void pencil(Outline& o) {
    const QTransform t = slanted(1.3, 14.7);
    constexpr qreal half = 2.4, coneEnd = 4.6, end = 17.2;
    o.stroke(t.map(polygon({{0, 0}, {coneEnd, -half}, {end, -half}, {end, half}, {coneEnd, half}})));
    o.stroke(t.map(polyline({{coneEnd, -half}, {coneEnd, half}})));
    o.stroke(t.map(polyline({{end - 3.6, -half}, {end - 3.6, half}})));
    o.fill(t.map(polygon({{-0.4, 0}, {1.9, -1}, {1.9, 1}})));
}

void lineDiagonal(Outline& o) {
    o.stroke(polyline({{1.3, 11.7}, {11.7, 1.3}}));
}

void arrowUpRight(Outline& o) {
    o.stroke(polyline({{1.3, 11.7}, {11.5, 1.5}}));
    o.stroke(polyline({{3.8, 1.3}, {11.7, 1.3}, {11.7, 9.2}}));
}

void rectangle(Outline& o) {
    o.stroke(roundedRect({0.8, 0.8, 18.8, 14.0}, 3.2));
}

void highlighter(Outline& o) {
    // Broader and shorter than the pencil, with a chisel tip.
    const QTransform t = slanted(1.6, 15.4);
    o.stroke(t.map(polygon({{2.6, -1.8}, {5.2, -3.6}, {15.6, -3.6}, {15.6, 3.6}, {5.2, 3.6}, {2.6, 1.8}})));
    o.stroke(t.map(polyline({{9, -3.6}, {9, 3.6}})));
    // The front edge runs from 0.2 on one side to 1.4 on the other, which gives the tip its slant.
    o.fill(t.map(polygon({{0.2, -1.8}, {2.6, -1.8}, {2.6, 1.8}, {1.4, 1.8}})));
}

void textformat(Outline& o) {
    o.stroke(polyline({{0.8, 12.4}, {6.2, 0.8}, {11.6, 12.4}}));
    o.stroke(polyline({{2.9, 8.4}, {9.5, 8.4}}));
    // The ring's right edge, 17.3 + 3.1 = 20.4, lies on the line of the stem below, so the two
    // merge into one letter.
    o.stroke(ellipse({17.3, 9.3}, 3.1, 3.1));
    o.stroke(polyline({{20.4, 5.9}, {20.4, 12.4}}));
}

void eyeSlash(Outline& o) {
    QPainterPath eye;
    eye.moveTo(1.2, 8.2);
    eye.cubicTo(4.0, 3.6, 7.2, 1.8, 10.8, 1.8);
    eye.cubicTo(14.4, 1.8, 17.6, 3.6, 20.4, 8.2);
    eye.cubicTo(17.6, 12.8, 14.4, 14.6, 10.8, 14.6);
    eye.cubicTo(7.2, 14.6, 4.0, 12.8, 1.2, 8.2);
    eye.closeSubpath();
    o.stroke(eye);
    o.fill(ellipse({10.8, 8.2}, 3.2, 3.2));
    const QPainterPath slash = polyline({{3.4, 1.0}, {18.2, 15.4}});
    // The cut must come after the eye and before the slash, or it would remove the slash as well.
    // It is 4.4 wide and the slash 1.6, which leaves a gap of 1.4 on each side.
    o.cutStroke(slash, lineWidth + 2.8);
    o.stroke(slash);
}

// The bars are filled, not stroked, because their thickness (1.3, 2.4, 4.2) is what the symbol
// shows. Each radius is half the height, which makes the ends round.
void lineweight(Outline& o) {
    o.fill(roundedRect({0.6, 0.6, 16.8, 1.3}, 0.65));
    o.fill(roundedRect({0.6, 4.4, 16.8, 2.4}, 1.2));
    o.fill(roundedRect({0.6, 9.2, 16.8, 4.2}, 2.1));
}

void arrowUturnBackward(Outline& o) {
    o.stroke(polyline({{4.8, 0.9}, {1.0, 4.7}, {4.8, 8.5}}));
    QPainterPath shaft;
    shaft.moveTo(1.0, 4.7);
    shaft.lineTo(10.2, 4.7);
    // The arc starts at the top of its circle, (10.2, 4.7), exactly where the line above ends. The
    // negative sweep runs clockwise round the right side to (10.2, 14.1), the height of the line
    // back.
    shaft.arcTo(QRectF(5.5, 4.7, 9.4, 9.4), 90, -180);
    shaft.lineTo(6.2, 14.1);
    o.stroke(shaft);
}

void squareAndArrowDown(Outline& o) {
    // The tray is left open at the top between x = 5.2 and 11.2, so that the arrow's shaft at 8.2
    // passes through without touching it.
    QPainterPath tray;
    tray.moveTo(5.2, 6.8);
    tray.lineTo(3.4, 6.8);
    tray.quadTo(0.8, 6.8, 0.8, 9.4);
    tray.lineTo(0.8, 16.0);
    tray.quadTo(0.8, 18.6, 3.4, 18.6);
    tray.lineTo(13.0, 18.6);
    tray.quadTo(15.6, 18.6, 15.6, 16.0);
    tray.lineTo(15.6, 9.4);
    tray.quadTo(15.6, 6.8, 13.0, 6.8);
    tray.lineTo(11.2, 6.8);
    o.stroke(tray);
    o.stroke(polyline({{8.2, 0.8}, {8.2, 12.6}}));
    o.stroke(polyline({{4.9, 9.3}, {8.2, 12.6}, {11.5, 9.3}}));
}

void docOnDoc(Outline& o) {
    const QRectF front(0.8, 4.6, 11.6, 14.2);
    o.stroke(roundedRect({5.2, 0.8, 11.6, 14.2}, 2.6));
    // Clears the back sheet where the front one will lie, plus a margin of 2; the front stroke
    // takes 0.8 of it and leaves a gap of 1.2. The radius grows by the same 2, so the gap keeps
    // its width round the corners.
    o.cut(roundedRect(front.adjusted(-2, -2, 2, 2), 4.6));
    o.stroke(roundedRect(front, 2.6));
}

void link(Outline& o) {
    // The origin is the centre of the 15.6 box; the two links lie symmetrically about it and
    // overlap from -1.8 to 1.8.
    const QTransform t = slanted(7.8, 7.8);
    const QRectF first(-8.6, -3.0, 10.4, 6.0);
    const QRectF second(-1.8, -3.0, 10.4, 6.0);
    o.stroke(t.map(roundedRect(first, 3.0)));
    // The second link passes in front of the first on one side, so they read as joined.
    QPainterPath crossing;
    // Only the quarter of the second link's outline from (1.2, -3) to (-1.8, 0) is cut out of the
    // first. Where the links cross on the other side they simply merge, and that difference makes
    // them look interlocked.
    crossing.moveTo(-1.8 + 3.0, -3.0);
    crossing.arcTo(QRectF(-1.8, -3.0, 6.0, 6.0), 90, 90);
    o.cutStroke(t.map(crossing), lineWidth + 2.4);
    o.stroke(t.map(roundedRect(second, 3.0)));
}

void xmark(Outline& o) {
    o.stroke(polyline({{1.2, 1.2}, {10.8, 10.8}}));
    o.stroke(polyline({{10.8, 1.2}, {1.2, 10.8}}));
}

// `size` is the box the shape was designed in, not its measured bounds, so it has to be kept in
// step with the builder's coordinates.
struct Glyph {
    QSizeF size;
    QPainterPath shape;
};

Glyph make(QSizeF size, void (*build)(Outline&)) {
    Outline outline;
    build(outline);
    return {size, outline.shape.simplified()};
}

// Built once: the boolean path operations are the costly part, the drawing is a single fill.
const QHash<QString, Glyph>& glyphs() {
    // A local static is initialised once, on the first call, even when several threads arrive
    // together. Each size belongs to its builder: the rectangle is 18.8 wide from 0.8, and half a
    // stroke more gives 20.4.
    static const QHash<QString, Glyph> table{
        {QStringLiteral("viewfinder"), make({17, 17}, viewfinder)},
        {QStringLiteral("pencil"), make({16, 16}, pencil)},
        {QStringLiteral("line.diagonal"), make({13, 13}, lineDiagonal)},
        {QStringLiteral("arrow.up.right"), make({13, 13}, arrowUpRight)},
        {QStringLiteral("rectangle"), make({20.4, 15.6}, rectangle)},
        {QStringLiteral("highlighter"), make({17, 17}, highlighter)},
        {QStringLiteral("textformat"), make({21.2, 13.2}, textformat)},
        {QStringLiteral("eye.slash"), make({21.6, 16.4}, eyeSlash)},
        {QStringLiteral("lineweight"), make({18, 14}, lineweight)},
        {QStringLiteral("arrow.uturn.backward"), make({16, 15}, arrowUturnBackward)},
        {QStringLiteral("square.and.arrow.down"), make({16.4, 19.4}, squareAndArrowDown)},
        {QStringLiteral("doc.on.doc"), make({17.6, 19.6}, docOnDoc)},
        {QStringLiteral("link"), make({15.6, 15.6}, link)},
        {QStringLiteral("xmark"), make({12, 12}, xmark)},
    };
    return table;
}

} // namespace

bool hasGlyph(const QString& symbolName) {
    return glyphs().contains(symbolName);
}

// An unknown name gives a default `QSizeF`, which is invalid rather than zero.
QSizeF glyphSize(const QString& symbolName) {
    const auto found = glyphs().constFind(symbolName);
    return found == glyphs().cend() ? QSizeF() : found->size;
}

void drawGlyph(QPainter& painter, const QString& symbolName, const QRectF& box, const QColor& colour) {
    const auto found = glyphs().constFind(symbolName);
    // An empty box would give a zero or negative scale, so nothing is drawn.
    if (found == glyphs().cend() || box.isEmpty())
        return;
    const QSizeF size = found->size;
    // The smaller ratio fits the whole glyph without distortion, and the rest is split evenly. A
    // 20.4 by 15.6 glyph in a 40.8 by 40 box gets scale 2 and is 31.2 high, with 4.4 free above
    // and below.
    const qreal scale = std::min(box.width() / size.width(), box.height() / size.height());
    const QPointF origin = box.center() - QPointF(size.width(), size.height()) * scale / 2;
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // `origin` is in the caller's coordinates, so the move has to come before the scaling, which
    // would otherwise multiply it too.
    painter.translate(origin);
    painter.scale(scale, scale);
    painter.fillPath(found->shape, colour);
    painter.restore();
}

} // namespace platform
