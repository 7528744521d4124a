#pragma once

#include "core/miner/miner_client.h"
#include "core/monitor/miner_fields.h"
#include "core/monitor/server_command.h"

#include <QByteArray>
#include <QList>

#include <array>
#include <memory>
#include <string_view>

namespace ravikhub {

class DeviceRecord;

/// What the agent counts of its own work, for its metrics endpoint: plain counters, bumped
/// where each thing happens (a record's reconnect and heartbeat, a heartbeat answer, a
/// server command's end; the miner requests in each record's `MinerClient`). The gauges
/// (miners monitored, answering, connected, each miner's answer ages) are read from the
/// records when the text is made.
struct AgentMetrics {
    /// The server commands as counted: the vocabulary's kinds (`MinerActionKind`, named by
    /// their server word; ChangeDns is its last), then the firmware update, then any other name.
    static constexpr std::size_t kVocabularyKinds = std::size_t(MinerActionKind::ChangeDns) + 1;
    static constexpr std::size_t kUpdateFirmwareKind = kVocabularyKinds;
    static constexpr std::size_t kUnknownKind = kVocabularyKinds + 1;
    static constexpr std::size_t kCommandKinds = kVocabularyKinds + 2;
    enum class CommandOutcome {
        succeeded,
        failed,
        ignored, ///< a command this agent does not know
        refused, ///< a message that is not a well-formed command
    };
    static constexpr std::array<std::string_view, 4> kCommandOutcomes{"succeeded", "failed", "ignored", "refused"};
    /// The kind of the server's command `name`: `kUnknownKind` for a name it does not have.
    static std::size_t commandKind(std::string_view name);
    /// The kind of a command read from a message.
    static std::size_t commandKind(const ServerCommand &command);

    quint64 reconnects = 0;
    quint64 heartbeatsSent = 0;
    quint64 heartbeatsAnswered = 0;
    std::array<std::array<quint64, kCommandOutcomes.size()>, kCommandKinds> commands{};
    /// Every record's miner client counts here.
    std::shared_ptr<MinerRequestTally> minerRequests = std::make_shared<MinerRequestTally>();

    void countCommand(std::size_t kind, CommandOutcome outcome) { ++commands[kind][std::size_t(outcome)]; }
};

/// The agent's metrics in the Prometheus text exposition format (0.0.4): the counters of
/// `metrics`, the gauges read from `devices` at `nowMsecs` (milliseconds since the epoch,
/// UTC) and `ravikhub_build_info` with `version`, and `ravikhub_miner_value` for each
/// miner and each of `fields` whose value is a finite number. One pass over the records, in
/// their order; no secret is in any of it (a miner is named by its address, a field by the
/// operator's label; a field under a secret member is left out).
QByteArray renderAgentMetrics(const AgentMetrics &metrics, const QList<DeviceRecord *> &devices, std::string_view version,
                              qint64 nowMsecs, const QList<MinerField> &fields = {});

/// The Content-Type of `renderAgentMetrics`' text.
inline constexpr const char kMetricsContentType[] = "text/plain; version=0.0.4; charset=utf-8";

} // namespace ravikhub
