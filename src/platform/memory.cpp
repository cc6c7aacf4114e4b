#include "memory.h"

#include "png_encoder.h"

#include <malloc.h>

namespace platform {

void releaseUnusedMemory() {
    png::releaseWorkspaces();
    // glibc keeps freed memory inside its heaps, and after a large block is freed it serves blocks of that
    // size from the heap rather than from fresh mappings: without a trim, every bitmap a capture had stays
    // resident.
    malloc_trim(0);
}

void useOneHeap() {
    // The program's threads allocate little apart from the codec's, which keeps its large buffers in
    // mappings of its own, so a single heap costs no waiting.
    mallopt(M_ARENA_MAX, 1);
}

} // namespace platform
