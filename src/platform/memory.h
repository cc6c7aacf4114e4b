#pragma once

namespace platform {

// Hands back to the system what large images left behind once they are gone: the buffers the PNG codec
// keeps warm, and the free pages of the allocator's heaps, which it would otherwise keep for the next
// allocation. For when a capture or a document is done with, not for a path that waits on it.
void releaseUnusedMemory();

// Has every thread allocate from the one heap that `releaseUnusedMemory` can give back in full: the free
// top of another thread's heap stays resident. To be called before any thread starts.
void useOneHeap();

} // namespace platform
