#pragma once
// How the C library's allocator treats memory the program frees.
//
// A state's load allocates a few hundred megabytes in many small blocks (boundary bytes, path
// elements, vote maps) and frees the previous state's. By default the allocator hands freed
// memory at the top of its heaps back to the system at once, so the next load takes every page
// anew through a page fault, which on a virtual machine costs more than decoding the data.
// keepFreedMemoryForReuse() asks it to keep up to kRetainedBytes of freed memory for the next
// allocations instead (glibc: a trim threshold instead of the dynamic one, and large blocks from
// the heap rather than from mappings of their own). Elsewhere it does nothing.
//
// Call once, early, on the main thread, before threads are started.

#include <cstddef>

namespace ballotra::platform {

inline constexpr std::size_t kRetainedBytes = std::size_t{512} << 20;

void keepFreedMemoryForReuse() noexcept;

} // namespace ballotra::platform
