#pragma once

#include <chrono>

namespace ravikhub {

using std::chrono::milliseconds;

/// The product's periods in one place, so tests can shrink them. Defaults are the product's.
struct Timings {
    milliseconds probeLimit{5000};        ///< whole probe exchange, body included
    milliseconds lockRetry{100};          ///< polling period of the update locks
    milliseconds minerRequestLimit{30000};///< every exchange with a miner but the upload; the catalogue query
    /// A firmware upload may take this long plus `minerUploadPerMiB` for every MiB of image
    /// (a 64 MiB image: 6 minutes, enough at 2 Mbit/s).
    milliseconds minerUploadBase{120000};
    milliseconds minerUploadPerMiB{4000};
    /// After an installation the miner restarts: its info is read every `restartPoll` until it
    /// reports the new version, for at most `restartLimit`.
    milliseconds restartPoll{10000};
    milliseconds restartLimit{600000};
    milliseconds heartbeat{10000};
    milliseconds login{20000};
    milliseconds summary{25000};
    milliseconds info{30000};
    milliseconds logs{1800000};
    /// A monitoring-server connection whose WebSocket handshake takes longer is a loss.
    milliseconds serverHandshake{20000};
    milliseconds reconnectFirst{2000};
    /// The agent opens the server connections of the miners it registers at most one every
    /// `serverConnectSpacing` (500 a second), after a first `serverConnectBurst` at once: a
    /// server sees a steady arrival, not thousands of connections in the same instant.
    milliseconds serverConnectSpacing{2};
    int serverConnectBurst = 50;
    milliseconds reconnectLast{512000};
};

} // namespace ravikhub
