#pragma once

#include "platform/geometry.h"

// Layout of the editor canvas, in its own space (points, origin at the lower left, y up).
namespace canvas {

// Where an image of `imageSize` pixels is drawn in a view of `bounds`: the whole view in fill mode,
// otherwise fitted (up or down, unrounded) and centred inside a margin of 14 points.
platform::Rect frameForImage(platform::Size imageSize, platform::Size bounds, bool fillsSelection);

// The image pixel under a view point, each component clamped to the image (not-a-number becomes 0).
platform::Point imagePoint(platform::Point location, const platform::Rect& frame, platform::Size imageSize);

// The in-place label field's frame in the canvas's superview, for a click at `location` (superview
// coordinates): left edge at the click, centre line near it, always inside the superview.
platform::Rect labelFieldFrame(platform::Point location, platform::Size superviewSize);

// The rectangle of the empty canvas's two-line hint.
platform::Rect hintRect(platform::Size bounds);

} // namespace canvas
