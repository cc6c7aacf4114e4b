#pragma once

class QWindow;

namespace platform {

// Asks the window manager to keep a floating panel on every desktop and out of task bars and window
// cycling. Call before every show of the native window: the window manager reads these when the window is
// mapped and drops them when it is withdrawn. Does nothing off X11.
void showOnEveryDesktop(QWindow* window);

} // namespace platform
