#pragma once

#include "core/platform/freed_memory.h"

namespace ravikhub {

/// The control over the program's own allocator: jemalloc, or glibc's where the sanitizers
/// bring their own. Compiled into each program that links `ravikhub_allocator`.
FreedMemoryControl programAllocatorFreedMemory();

} // namespace ravikhub
