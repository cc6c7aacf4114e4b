#pragma once

#include "platform/displays.h"
#include "platform/geometry.h"

#include <QList>
#include <QString>

// The capture's geometry, in y-up points.
namespace capture {

// The rectangle of a drag from `start` to `current`: made whole (it contains the raw one) and clipped to
// the surface's bounds; empty when nothing of it lies on the surface.
platform::Rect candidateRect(platform::Point start, platform::Point current, const platform::Rect& bounds);

// A selection big enough to grab: at least 2 points each way.
bool isSelection(const platform::Rect& rect);

// A rectangle in global bottom-left coordinates in the top-left coordinates of the screen-capture tool.
platform::Rect quartzRect(const platform::Rect& rect, double primaryTop);

// A rectangle in a display's points (y up, origin at its lower left) as whole device pixels of that display
// (origin at its top left, y down). Each edge goes outward to the next whole pixel, so that at a fractional
// scale the pixels always cover all of the rectangle.
platform::Rect devicePixels(const platform::Rect& rect, double displayHeight, double devicePixelRatio);

// The selection (global points, y up) on `display` as the rectangle the screen-capture tool grabs: device
// pixels of the root window, top-left coordinates relative to the primary display's top left. Its edges go
// outward as in `devicePixels`, and it stays on `display`, whose neighbours may have other scales.
platform::Rect deviceRect(const platform::Rect& selection, const platform::Display& display,
                          const platform::Display& primary);

// The tool's "-R" argument: x,y,width,height, each truncated toward zero.
QString rectangleArgument(const platform::Rect& rect);

// The display under the pointer (maximum edges excluded), else the first; -1 without displays.
int keyDisplayIndex(const QList<platform::Rect>& frames, platform::Point pointer);

} // namespace capture
