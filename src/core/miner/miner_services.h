#pragma once

namespace ravikhub {

class EventLog;
class HttpClients;
class RavikUpdateAPI;
class RavikUpdateCache;
class Settings;
struct Timings;

/// What a miner record and the miner list use of the application's services. The core owns
/// every one of them; they outlive every record.
struct MinerServices {
    EventLog &log;
    const Timings &timings;
    HttpClients &http;
    RavikUpdateAPI &updateApi;
    RavikUpdateCache &updateCache;
    const Settings &settings;
};

} // namespace ravikhub
