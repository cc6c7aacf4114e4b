#pragma once

#include "annotation/tool.h"
#include "platform/system_symbols.h"

#include <QImage>

// The overlay's own images beside the system's symbols (platform/system_symbols.h).

// The colour popup's chip: a disc of the ink's colour in a grey ring, 18 × 18 points.
QImage inkChip(Ink ink, qreal devicePixelRatio = 1);

// The weight popup's sample: a short horizontal stroke of the weight, 20 × 14 points.
QImage strokeSample(StrokeWeight weight, qreal devicePixelRatio = 1);
