/*
 * Stateless arithmetic that places the image, the label field and the hint; imagePoint reverses
 * the placement made by frameForImage.
 */
#include "canvas_geometry.h"

#include <algorithm>
#include <cmath>

using platform::Point;
using platform::Rect;
using platform::Size;

namespace canvas {

Rect frameForImage(Size imageSize, Size bounds, bool fillsSelection) {
    if (fillsSelection)
        return {0, 0, bounds.width, bounds.height};
    const double w = imageSize.width, h = imageSize.height;
    // A 1000 by 500 image in a 528 by 428 view gets min(0.5, 0.8) = 0.5: a 500 by 250 frame at
    // (14, 89). The minimum of 1 keeps the scale positive in a view smaller than its margins.
    const double s = std::min(std::max(bounds.width - 28, 1.0) / w, std::max(bounds.height - 28, 1.0) / h);
    return {(bounds.width - s * w) / 2, (bounds.height - s * h) / 2, s * w, s * h};
}

Point imagePoint(Point location, const Rect& frame, Size imageSize) {
    auto clamp = [](double v, double limit) {
        // An empty frame can yield 0 / 0, and comparisons with NaN are false, so it needs its own
        // test.
        if (std::isnan(v) || v < 0)
            return 0.0;
        return std::min(v, limit);
    };
    const double x = (location.x - frame.origin.x) * imageSize.width / frame.size.width;
    const double y = (location.y - frame.origin.y) * imageSize.height / frame.size.height;
    return {clamp(x, imageSize.width), clamp(y, imageSize.height)};
}

Rect labelFieldFrame(Point location, Size superviewSize) {
    const double x = std::min(std::max(superviewSize.width - 200, 0.0), std::max(location.x, 0.0));
    const double y = std::min(std::max(superviewSize.height - 26, 0.0), std::max(location.y - 12, 0.0));
    return {x, y, std::min(superviewSize.width, 200.0), 26};
}

Rect hintRect(Size bounds) {
    return {8, bounds.height / 2 - 40, std::max(bounds.width - 16, 1.0), 70};
}

} // namespace canvas
