#pragma once

namespace ravikhub {

/// Raises the soft limit on open files to the hard limit, so that a large scan has room for
/// its sockets. Returns the soft limit now in force.
long raiseOpenFileLimit();

} // namespace ravikhub
