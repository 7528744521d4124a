/*
 * Reads and raises the process's open-file limit through getrlimit and setrlimit, and sets two
 * glibc heap parameters that compile to nothing elsewhere.
 */
#include "core/platform/resource_limits.h"

#include <climits>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <sys/resource.h>

namespace ravikhub {

long raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
        // Read back rather than assumed: when setrlimit is refused, the old soft limit is what
        // gets returned.
        getrlimit(RLIMIT_NOFILE, &limit);
    }
    return long(limit.rlim_cur);
}

long openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    // Neither value fits the signed return type, so both become LONG_MAX.
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(LONG_MAX))
        return LONG_MAX;
    return long(limit.rlim_cur);
}

void releaseFreeHeapMemory()
{
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}

void keepLargeBlocksOutOfTheHeap()
{
#if defined(__GLIBC__)
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
#endif
}

} // namespace ravikhub
