#pragma once

#include <chrono>

namespace ravikhub {

using std::chrono::milliseconds;

/// The product's periods in one place, so tests can shrink them. Defaults are the product's.
struct Timings {
    milliseconds probeLimit{5000};        ///< whole probe exchange, body included
    milliseconds lockRetry{100};          ///< polling period of the update locks
    milliseconds minerRequestLimit{30000};///< info read and catalogue query of a refresh
    milliseconds heartbeat{10000};
    milliseconds login{20000};
    milliseconds summary{25000};
    milliseconds info{30000};
    milliseconds logs{1800000};
    milliseconds reconnectFirst{2000};
    milliseconds reconnectLast{512000};
};

} // namespace ravikhub
