#pragma once

#include <chrono>

namespace platform {

// On X11 a clipboard lives only as long as the program that owns it. At quit this hands what the program
// owns to the running clipboard manager (the CLIPBOARD_MANAGER / SAVE_TARGETS convention), while the event
// loop serves the manager's requests, for at most `deadline`. A manager that has not answered by then gets
// nothing more: the clipboard is let go, so that Qt's own hand-over does not hold the quit for seconds.
// Nothing happens off X11, without a manager, or when the clipboard is not this program's.
void handClipboardToManager(std::chrono::milliseconds deadline);

} // namespace platform
