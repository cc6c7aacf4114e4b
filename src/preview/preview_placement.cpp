/*
 * Picks a display for the panel and computes its origin in coordinates whose y axis points up.
 */
#include "preview_placement.h"

#include <algorithm>

namespace preview {

std::optional<platform::Point> previewOrigin(const QList<platform::Display>& displays,
                                             platform::Point pointer, platform::Size panel) {
    if (displays.isEmpty())
        return std::nullopt;
    const auto under =
        std::find_if(displays.cbegin(), displays.cend(),
                     [pointer](const platform::Display& d) { return d.frame.contains(pointer); });
    const platform::Rect visible = (under != displays.cend() ? *under : displays.front()).visibleFrame;
    constexpr double inset = 16;
    // With a visible area from 0 to 1920, a 314-wide panel starts at 1590; in one 300 wide, -30 is
    // raised to 0.
    return platform::Point{std::max(visible.minX(), visible.maxX() - panel.width - inset),
                           visible.minY() + inset};
}

} // namespace preview
