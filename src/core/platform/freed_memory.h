#pragma once

#include "core/platform/resource_limits.h"

#include <functional>

namespace ravikhub {

/// How the program's allocator hands freed memory back to the system. The program knows its
/// allocator and puts its own here (`programAllocatorFreedMemory`); the defaults serve glibc's.
struct FreedMemoryControl {
    /// Hands back now what the allocator keeps freed.
    std::function<void()> release = releaseFreeHeapMemory;
    /// On: pages freed from now on go back at once, for a burst of closing and reopening
    /// connections; off: the allocator keeps freed pages a while again, which costs less time.
    std::function<void(bool on)> handBackAtOnce = [](bool) {};
};

} // namespace ravikhub
