#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>

class QPainter;

// The status-bar glyph: a rounded frame with a corner mark in its upper-left and lower-right corners, drawn
// into a 20 × 20 point box whose origin is at the top left (Qt's own orientation, so no flip is needed).

// Strokes the glyph in black, as the status bar's template image; nothing is filled. Always true.
bool menuBarIcon(QPainter& painter);

// The glyph alone on a transparent 20 × 20 point image with `scale` device pixels per point.
QImage menuBarImage(qreal scale);

// The image the status item shows, for a display of `scale` device pixels per point. An X11 tray never tells
// its client the panel's colour, so the template's black strokes get a light halo: the black reads on a
// light panel, the halo on a dark one. One image only, so that it is never scaled. The icon also carries
// the theme name of the same glyph as installed (`statusItemIconName`), for trays that draw by name.
QIcon statusItemIcon(qreal scale);

// The glyph's name in the icon theme: the program's identifier with "-symbolic", which trays tint.
QString statusItemIconName();
