#pragma once

#include "platform/displays.h"
#include "platform/geometry.h"

#include <QList>
#include <optional>

namespace preview {

// Where the panel's frame goes (its lower-left corner, global coordinates): in the lower-right corner of
// the visible area of the display under the pointer, or of the main display (the first) when the pointer
// is on none, 16 points in from the right and bottom but never left of the visible area. Nothing when there
// is no display at all.
std::optional<platform::Point> previewOrigin(const QList<platform::Display>& displays,
                                             platform::Point pointer, platform::Size panel);

} // namespace preview
