#pragma once

class QWindow;

namespace platform {

// Asks the window manager to keep a floating panel on every desktop and out of task bars and window
// cycling. Call once the native window exists and before it is first shown; does nothing off X11.
void showOnEveryDesktop(QWindow* window);

} // namespace platform
