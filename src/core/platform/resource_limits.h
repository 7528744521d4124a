#pragma once

namespace ravikhub {

/// Raises the soft limit on open files to the hard limit, so that a large scan has room for
/// its sockets. Returns the soft limit now in force, as `openFileLimit` reads it.
long raiseOpenFileLimit();

/// The soft limit on open files now in force; LONG_MAX when there is none, -1 when it cannot
/// be read.
long openFileLimit();

/// The descriptors this process has open now (read from /proc/self/fd); -1 when they cannot
/// be counted. It walks every entry: call it now and then, not per request.
long openFileCount();

} // namespace ravikhub
