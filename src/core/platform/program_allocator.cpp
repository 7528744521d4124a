#include "core/platform/program_allocator.h"

#ifdef RAVIKHUB_JEMALLOC
#include <jemalloc/jemalloc.h>

#include <string>
#include <sys/types.h>
#endif

#ifdef RAVIKHUB_JEMALLOC
// Read by jemalloc when it starts (MALLOC_CONF in the environment still has the last word).
// One arena for every thread: the program's work runs on its main thread, and the few others
// (Qt's HTTP thread for the update service and firmware uploads, GLib's D-Bus worker for the
// keychain) allocate in bursts. With arenas of their own (jemalloc's default is four per core)
// such a thread's arena kept the partly used slabs and extents of its burst for good: the
// monitoring agent's private memory stayed 0.2 to 0.4 MB higher after a remote update than
// with one arena (bench/agent_update). The thread caches still spare the main thread most of
// the arena's lock.
const char *malloc_conf = "narenas:1";
#endif

namespace ravikhub {

#ifdef RAVIKHUB_JEMALLOC
namespace {

void purgeEveryArena()
{
    const std::string name = "arena." + std::to_string(MALLCTL_ARENAS_ALL) + ".purge";
    mallctl(name.c_str(), nullptr, nullptr, nullptr, 0);
}

// The time jemalloc keeps freed ("dirty") pages before it hands them back, for every arena.
// Setting 0 also hands back at once what an arena keeps now.
void setDirtyDecay(ssize_t milliseconds)
{
    unsigned arenas = 0;
    size_t size = sizeof arenas;
    if (mallctl("arenas.narenas", &arenas, &size, nullptr, 0) != 0)
        return;
    for (unsigned arena = 0; arena < arenas; ++arena) {
        const std::string name = "arena." + std::to_string(arena) + ".dirty_decay_ms";
        // An arena not created yet has nothing to hand back.
        mallctl(name.c_str(), nullptr, nullptr, &milliseconds, sizeof milliseconds);
    }
}

ssize_t configuredDirtyDecay()
{
    ssize_t milliseconds = 10000;
    size_t size = sizeof milliseconds;
    mallctl("opt.dirty_decay_ms", &milliseconds, &size, nullptr, 0);
    return milliseconds;
}

} // namespace
#endif

FreedMemoryControl programAllocatorFreedMemory()
{
#ifdef RAVIKHUB_JEMALLOC
    // Purging on every free costs the agent a few points of a core at 5,000 miners, so the
    // configured decay holds except while connections churn.
    return FreedMemoryControl{purgeEveryArena, [steady = configuredDirtyDecay()](bool on) { setDirtyDecay(on ? 0 : steady); }};
#else
    return {};
#endif
}

} // namespace ravikhub
