// The allocator settings of the long-running agent, compiled into each program that links
// `ravikhub_allocator` (ravikhub-cli, and bench-soak for its agent). jemalloc reads them when it
// starts; MALLOC_CONF in the environment still has the last word.
//
// One arena for every thread: the program's work runs on its main thread, and the few others
// (Qt's HTTP thread for the update service and firmware uploads, GLib's D-Bus worker for the
// keychain) allocate in bursts. With arenas of their own (jemalloc's default is four per core)
// such a thread's arena kept the partly used slabs and extents of its burst for good: the
// monitoring agent's private memory stayed 0.2 to 0.4 MB higher after a remote update than
// with one arena (bench/agent_update). The thread caches still spare the main thread most of
// the arena's lock.
//
// jemalloc keeps freed ("dirty") pages for `dirty_decay_ms` before it hands them back. Each
// server restart closes a thousand connections at once and reopens them seconds later; with
// the default 10 s the new connections' buffers land on the pages the closed ones left,
// which are resident whole, and the agent stayed 13 to 17 % larger for minutes after a
// restart (bench/README.md, bench/soak). A background thread hands pages back on time whether
// or not the agent allocates meanwhile; with it, 1 s keeps the soak flat, where 1 s alone
// left 5 to 7 %, at a cost in CPU neither the soak nor bench/agent could tell from noise.

#ifdef RAVIKHUB_JEMALLOC
#include <jemalloc/jemalloc.h>

const char *malloc_conf = "narenas:1,background_thread:true,dirty_decay_ms:1000";
#endif
