#pragma once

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

// The tool's "-R" argument: x,y,width,height, each truncated toward zero.
QString rectangleArgument(const platform::Rect& rect);

// The display under the pointer (maximum edges excluded), else the first; -1 without displays.
int keyDisplayIndex(const QList<platform::Rect>& frames, platform::Point pointer);

} // namespace capture
