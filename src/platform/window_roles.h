#pragma once

#include <functional>

class QObject;
class QWindow;

namespace platform {

// Asks the window manager to keep a floating panel on every desktop and out of task bars and window
// cycling. Call before every show of the native window: the window manager reads these when the window is
// mapped and drops them when it is withdrawn. Does nothing off X11.
void showOnEveryDesktop(QWindow* window);
// Gives the keyboard to a shown window that bypasses the window manager, right behind its map request.
// Qt activates such a window only once the map has come back to it, and keys pressed in that gap would go
// to another window. Does nothing off X11.
void takeKeyboard(QWindow* window);

// Calls `changed` whenever the window manager states new frame extents for the window, once the toolkit has
// read them too. A frame the window manager builds around a window that keeps its place brings neither a
// move nor an expose, so this is the one sign that the frame's size is known. Lives as long as `context`.
// Does nothing off X11.
void watchFrameExtents(QWindow* window, QObject* context, std::function<void()> changed);

} // namespace platform
