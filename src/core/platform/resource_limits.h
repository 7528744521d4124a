#pragma once

namespace ravikhub {

/// Raises the soft limit on open files to the hard limit, so that a large scan has room for
/// its sockets. Returns the soft limit now in force.
long raiseOpenFileLimit();

/// The soft limit on open files now in force; LONG_MAX when there is none, -1 when it cannot
/// be read.
long openFileLimit();

/// These two tune glibc's allocator. A process on jemalloc (ravikhub-cli, see
/// `ravikhub_allocator`) leaves glibc's heap all but unused, so they change nothing there:
/// its freed pages go back through `programAllocatorFreedMemory`.
///
/// Hands the heap's free pages back to the system. glibc keeps memory freed after a burst (a
/// thousand reconnections and their queued texts) for the process; a process that runs for
/// weeks calls this now and then so that its resident size follows what it uses.
void releaseFreeHeapMemory();

/// Keeps blocks of 128 KiB and more (a large answer, a log text) in mappings of their own, given
/// back to the system when freed. glibc otherwise raises that threshold to the size of the
/// first such block freed and from then on places them in the heap, among long-lived small
/// objects, where the holes they leave can no longer be handed back.
void keepLargeBlocksOutOfTheHeap();

} // namespace ravikhub
