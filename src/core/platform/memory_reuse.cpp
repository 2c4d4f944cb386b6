#include "core/platform/memory_reuse.h"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace ballotra::platform {

void keepFreedMemoryForReuse() noexcept {
#if defined(__GLIBC__)
    // Freed memory at the top of a heap (the main one and the per-thread ones) is returned only
    // beyond this much...
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(kRetainedBytes));
    // ... and blocks up to the largest threshold glibc allows (32 MiB on 64-bit systems) come
    // from the heaps, where their memory can be reused, not from mappings unmapped on free.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

} // namespace ballotra::platform
