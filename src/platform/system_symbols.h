#pragma once

#include <QColor>
#include <QRectF>
#include <QSizeF>
#include <QString>

class QPainter;

namespace platform {

// The system's symbols that the program shows, known by their names ("pencil", "doc.on.doc", "link", …) and
// drawn as our own vector paths at any scale. Each has a natural size in points, that of a 15-point symbol
// of medium weight.

// Whether a symbol of that name exists.
bool hasGlyph(const QString& symbolName);

// The natural size; an empty size for an unknown name.
QSizeF glyphSize(const QString& symbolName);

// Draws the symbol scaled to fit `box` (keeping its proportions, centred) in the single colour `colour`,
// with the painter's opacity. Overlapping strokes do not darken a translucent colour. Unknown names draw
// nothing.
void drawGlyph(QPainter& painter, const QString& symbolName, const QRectF& box, const QColor& colour);

} // namespace platform
