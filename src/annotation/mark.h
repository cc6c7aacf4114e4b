#pragma once

#include "platform/geometry.h"
#include "tool.h"

#include <QColor>
#include <QString>
#include <vector>

class QImage;
class QPainter;

// One annotation, in the pixels of the screenshot it belongs to (origin at the lower left, y up).
struct Mark {
    Tool tool;
    platform::Point from;
    // The current or final end of the drag; for freehand tools the last recorded point.
    platform::Point to;
    QString text;
    Ink ink;
    StrokeWeight weight = StrokeWeight::regular;
    // Freehand tools: every recorded point after `from`, in drag order.
    std::vector<platform::Point> points;

    Mark(Tool tool, platform::Point from, platform::Point to, QString text, Ink ink, StrokeWeight weight,
         std::vector<platform::Point> points = {});
    Mark(Tool tool, platform::Point from, platform::Point to, QString text, Ink ink,
         std::vector<platform::Point> points = {});

    // Moves the end while dragging; freehand tools also record the point.
    void extend(platform::Point to);

    // Draws the mark with `painter`, whose user space must be the image's pixels with y up. Pen, brush,
    // font and hints are left as the mark set them; callers that need theirs back save and restore.
    void paint(QPainter& painter, platform::Size imageSize) const;

    // How a freehand mark is drawn: one line through its points, round-capped and round-joined, `width`
    // wide in the opaque `colour`, laid over the image at `opacity` as a whole (its own overlaps never
    // darken).
    struct Trail {
        QColor colour;
        double width = 0;
        double opacity = 1;
    };
    Trail trail(platform::Size imageSize) const;
    // Strokes a trail's line from `from` through `points`, or a round dot when there are no points. A line
    // drawn in pieces, each starting at the last point of the one before, covers the same pixels.
    static void strokeTrail(QPainter& painter, platform::Point from,
                            const std::vector<platform::Point>& points, const QColor& colour, double width);

    // The normalised rectangle spanned by `from` and `to`.
    platform::Rect rect() const;

    // A rectangle that holds every pixel `paint` may touch on an image of this size, with room to spare
    // for caps, joins and smoothing. A label reaches to the image's right edge: its width is the font's.
    platform::Rect bounds(platform::Size imageSize) const;

    // The width strokes get on an image of this size: the stroke unit times the weight's multiplier.
    double lineWidth(platform::Size imageSize) const;

    // The image's stroke unit: a 160th of its shorter side, but at least 3 pixels.
    static double strokeUnit(platform::Size imageSize);
    // The length of each barb of an arrow `length` long drawn `lineWidth` wide.
    static double arrowHeadLength(double length, double lineWidth);
    // The label size on an image of this size, whatever the weight.
    static double labelFontSize(platform::Size imageSize);

    friend bool operator==(const Mark&, const Mark&) = default;
};

// Paints `marks` in order onto `image`, whose pixels are the marks' space (rows top down, marks y up).
// False when the image cannot be painted on.
bool paintMarks(QImage& image, const std::vector<Mark>& marks);
// The same, changing only the image rows from `first` to `last` (exclusive, top down).
bool paintMarks(QImage& image, const std::vector<Mark>& marks, int first, int last);
