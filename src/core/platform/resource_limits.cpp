/*
 * Reads and raises the process's limit on open files and counts the descriptors in use, asking the
 * kernel afresh on each call and keeping no state.
 */
#include "core/platform/resource_limits.h"

#include <climits>
#include <dirent.h>
#include <sys/resource.h>

namespace ravikhub {

long raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    // Read back rather than assumed: when the kernel refuses the raise, the caller gets the old
    // soft limit.
    return openFileLimit();
}

long openFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > rlim_t(LONG_MAX))
        return LONG_MAX;
    return long(limit.rlim_cur);
}

long openFileCount()
{
    DIR *directory = opendir("/proc/self/fd");
    if (!directory)
        return -1;
    long count = 0;
    while (const dirent *entry = readdir(directory))
        count += entry->d_name[0] != '.';
    closedir(directory);
    return count - 1; // the directory's own descriptor
}

} // namespace ravikhub
