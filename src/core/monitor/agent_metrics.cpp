#include "core/monitor/agent_metrics.h"

#include "core/monitor/device_record.h"

#include <algorithm>
#include <charconv>

namespace ravikhub {

namespace {

// A count, or a double in its shortest exact form.
template <typename Number> void appendNumber(QByteArray &out, Number value)
{
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

// Milliseconds as seconds with three decimals.
void appendSeconds(QByteArray &out, qint64 msecs)
{
    const quint64 value = quint64(std::max<qint64>(0, msecs));
    appendNumber(out, value / 1000);
    const unsigned fraction = unsigned(value % 1000);
    const char decimals[4] = {'.', char('0' + fraction / 100), char('0' + fraction / 10 % 10), char('0' + fraction % 10)};
    out.append(decimals, 4);
}

void appendFamily(QByteArray &out, std::string_view name, std::string_view type, std::string_view help)
{
    out.append("# HELP ").append(name.data(), qsizetype(name.size())).append(' ').append(help.data(), qsizetype(help.size()));
    out.append("\n# TYPE ").append(name.data(), qsizetype(name.size())).append(' ').append(type.data(), qsizetype(type.size()));
    out.append('\n');
}

void appendSample(QByteArray &out, std::string_view name, quint64 value)
{
    out.append(name.data(), qsizetype(name.size())).append(' ');
    appendNumber(out, value);
    out.append('\n');
}

// `text` as a label value of the exposition format: backslash, double quote and line feed escaped.
void appendLabelValue(QByteArray &out, std::string_view text)
{
    for (const char c : text) {
        if (c == '\\')
            out.append("\\\\");
        else if (c == '"')
            out.append("\\\"");
        else if (c == '\n')
            out.append("\\n");
        else
            out.append(c);
    }
}

void appendAge(QByteArray &out, const QString &miner, const char *answer, const QDateTime &at, qint64 nowMsecs)
{
    // A miner that has not answered yet has no age: the series is absent.
    if (!at.isValid())
        return;
    out.append("ravikhub_miner_answer_age_seconds{answer=\"").append(answer).append("\",miner=\"");
    appendLabelValue(out, miner.toStdString());
    out.append("\"} ");
    appendSeconds(out, nowMsecs - at.toMSecsSinceEpoch());
    out.append('\n');
}

constexpr std::string_view kUpdateFirmwareWord = "update_firmware";

// The "kind" label of a kind.
std::string_view commandKindName(std::size_t kind)
{
    if (kind < AgentMetrics::kVocabularyKinds)
        return MinerCommand::of(MinerActionKind(kind)).serverWord;
    return kind == AgentMetrics::kUpdateFirmwareKind ? kUpdateFirmwareWord : std::string_view("unknown");
}

} // namespace

std::size_t AgentMetrics::commandKind(std::string_view name)
{
    if (const MinerCommand *command = MinerCommand::ofServerWord(name))
        return std::size_t(command->kind);
    return name == kUpdateFirmwareWord ? kUpdateFirmwareKind : kUnknownKind;
}

std::size_t AgentMetrics::commandKind(const ServerCommand &command)
{
    // By the alternatives of ServerCommand, in order; a simple command by its own kind.
    using Kind = MinerActionKind;
    static constexpr std::size_t kinds[] = {0, std::size_t(Kind::ChangePreset), std::size_t(Kind::ChangePools), kUpdateFirmwareKind,
                                            std::size_t(Kind::ChangeDns), std::size_t(Kind::ChangePassword), kUnknownKind, kUnknownKind};
    static_assert(std::size(kinds) == std::variant_size_v<ServerCommand>);
    if (const auto *simple = std::get_if<server_command::Simple>(&command))
        return std::size_t(simple->kind);
    return kinds[command.index()];
}

QByteArray renderAgentMetrics(const AgentMetrics &metrics, const QList<DeviceRecord *> &devices, std::string_view version,
                              qint64 nowMsecs, const QList<MinerField> &fields)
{
    quint64 answering = 0;
    quint64 connected = 0;
    for (const DeviceRecord *record : devices) {
        answering += record->observations().minerAnswering ? 1 : 0;
        connected += record->observations().server == DeviceObservations::ServerConnection::connected ? 1 : 0;
    }

    QByteArray out;
    // About 90 bytes a miner's answer age or field, a few KB for the rest.
    out.reserve(8192 + devices.size() * (180 + fields.size() * 90));
    appendFamily(out, "ravikhub_build_info", "gauge", "The agent's build; the value is always 1.");
    out.append("ravikhub_build_info{version=\"");
    appendLabelValue(out, version);
    out.append("\"} 1\n");

    appendFamily(out, "ravikhub_monitored_miners", "gauge", "Miners the agent monitors.");
    appendSample(out, "ravikhub_monitored_miners", quint64(devices.size()));
    appendFamily(out, "ravikhub_miners_answering", "gauge", "Monitored miners whose last info or summary read was answered.");
    appendSample(out, "ravikhub_miners_answering", answering);
    appendFamily(out, "ravikhub_server_connections_up", "gauge",
                 "Monitored miners whose connection to the monitoring server is open.");
    appendSample(out, "ravikhub_server_connections_up", connected);
    appendFamily(out, "ravikhub_server_reconnects_total", "counter", "Reconnections to the monitoring server after a lost connection.");
    appendSample(out, "ravikhub_server_reconnects_total", metrics.reconnects);
    appendFamily(out, "ravikhub_heartbeats_sent_total", "counter", "Heartbeats sent to the monitoring server.");
    appendSample(out, "ravikhub_heartbeats_sent_total", metrics.heartbeatsSent);
    appendFamily(out, "ravikhub_heartbeats_answered_total", "counter", "Heartbeat answers received from the monitoring server.");
    appendSample(out, "ravikhub_heartbeats_answered_total", metrics.heartbeatsAnswered);

    appendFamily(out, "ravikhub_miner_requests_total", "counter", "Requests to the monitored miners, by how they ended.");
    for (std::size_t i = 0; i < MinerRequestTally::kOutcomes; ++i) {
        out.append("ravikhub_miner_requests_total{outcome=\"").append(MinerRequestTally::outcomeNames[i]).append("\"} ");
        appendNumber(out, metrics.minerRequests->counts[i]);
        out.append('\n');
    }

    appendFamily(out, "ravikhub_server_commands_total", "counter", "Commands of the monitoring server, by kind and outcome.");
    for (std::size_t kind = 0; kind < AgentMetrics::kCommandKinds; ++kind) {
        const bool known = kind != AgentMetrics::kUnknownKind;
        for (std::size_t outcome = 0; outcome < AgentMetrics::kCommandOutcomes.size(); ++outcome) {
            // A known command is never ignored, nor an unknown one run: those series stay out.
            const auto which = AgentMetrics::CommandOutcome(outcome);
            const bool possible = which == AgentMetrics::CommandOutcome::refused
                || (which == AgentMetrics::CommandOutcome::ignored) != known;
            if (!possible)
                continue;
            const std::string_view kindName = commandKindName(kind);
            const std::string_view outcomeName = AgentMetrics::kCommandOutcomes[outcome];
            out.append("ravikhub_server_commands_total{kind=\"").append(kindName.data(), qsizetype(kindName.size()));
            out.append("\",outcome=\"").append(outcomeName.data(), qsizetype(outcomeName.size())).append("\"} ");
            appendNumber(out, metrics.commands[kind][outcome]);
            out.append('\n');
        }
    }

    appendFamily(out, "ravikhub_miner_answer_age_seconds", "gauge",
                 "Seconds since the miner last answered an info or a summary read; absent until it has.");
    for (const DeviceRecord *record : devices) {
        appendAge(out, record->ip, "info", record->observations().lastInfoAnswer, nowMsecs);
        appendAge(out, record->ip, "summary", record->observations().lastSummaryAnswer, nowMsecs);
    }

    if (!fields.isEmpty()) {
        appendFamily(out, "ravikhub_miner_value", "gauge",
                     "The numeric values of the operator's miner fields, from the miner's last info or summary answer.");
        for (const DeviceRecord *record : devices) {
            for (const MinerField &field : fields) {
                const std::optional<double> value
                    = minerFieldNumber(field, minerFieldValue(field, record->info(), record->summary()));
                if (!value)
                    continue;
                out.append("ravikhub_miner_value{field=\"");
                appendLabelValue(out, field.label.toStdString());
                out.append("\",miner=\"");
                appendLabelValue(out, record->ip.toStdString());
                out.append("\"} ");
                appendNumber(out, *value);
                out.append('\n');
            }
        }
    }
    return out;
}

} // namespace ravikhub
