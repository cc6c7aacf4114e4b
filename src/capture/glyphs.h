#pragma once

#include "annotation/tool.h"

#include <QColor>
#include <QImage>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

// The program's own symbols for the overlay's buttons, drawn as vector paths at any scale. Each is known
// by the name of the symbol it stands for ("pencil", "doc.on.doc", …) and has a natural size in points,
// that of a 15-point symbol of medium weight.

// Whether a symbol of that name exists.
bool hasGlyph(const QString& symbolName);

// The natural size; an empty size for an unknown name.
QSizeF glyphSize(const QString& symbolName);

// Draws the symbol scaled to fit `box` (keeping its proportions, centred) in the single colour `colour`,
// with the painter's opacity. Overlapping strokes do not darken a translucent colour. Unknown names draw
// nothing.
void drawGlyph(QPainter& painter, const QString& symbolName, const QRectF& box, const QColor& colour);

// The colour popup's chip: a disc of the ink's colour in a grey ring, 18 × 18 points.
QImage inkChip(Ink ink, qreal devicePixelRatio = 1);

// The weight popup's sample: a short horizontal stroke of the weight, 20 × 14 points.
QImage strokeSample(StrokeWeight weight, qreal devicePixelRatio = 1);
