#pragma once

#include "core/miner/address_ranges.h"
#include "core/miner/miner_action.h"
#include "core/miner/selection_run.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

// The commands' arguments read into what each command runs with, or into the error to print:
// nothing here prints, reads a file or runs anything.
namespace ravikhub::cli {

/// A wrong command line: the message (if any), then the part of the command's usage shown
/// after it on standard error. The command exits with 2.
struct ArgumentError {
    enum class Usage {
        none,
        firstLine, ///< the first line of the usage
        usage,     ///< the whole usage line(s)
        help,      ///< the command's whole help text
    };
    QString message;
    Usage usage = Usage::none;
};

/// The miners a command works on: the ranges typed and those of a file, then the filters
/// that pick among the miners found.
struct Targets {
    QStringList ranges; ///< the range arguments as typed (checked: they parse)
    QString fromFile;   ///< --from: a file of ranges, one per line ("-": standard input), or empty
    QString model;      ///< --model: only miners of this model (any case), or empty
    QString firmware;   ///< --firmware: only miners that report this version, or empty

    bool filters() const { return !model.isEmpty() || !firmware.isEmpty(); }
};

/// What a command that changes miners does before it starts.
struct Confirmation {
    bool dryRun = false;    ///< --dry-run: list the miners it would touch, touch none
    bool assumeYes = false; ///< --yes: no question on a terminal
};

/// `scan RANGE... [--format table|json|csv] [--port P]`
struct ScanArguments {
    QString format;
    bool quiet = false; ///< -q: no progress
    quint16 port = 80;
    Targets targets;
};

/// `update RANGE... --install V ...` or `update --resume ID ...`
struct UpdateArguments {
    QString version; ///< with --resume, empty unless given: the run's own version is used
    QString format;
    bool quiet = false; ///< -q: only the failures and the summary
    QString resume; ///< the run to resume, or empty
    std::optional<int> parallel;
    RunOptions options;
    quint16 port = 80;
    Targets targets; ///< no ranges with --resume: the run names its miners
    Confirmation confirmation;
};

/// The options `action` and `pools` share.
struct MinerRunArguments {
    QString format = QStringLiteral("text"); ///< text or json
    bool quiet = false;                      ///< -q: only the failures and the summary
    std::optional<int> parallel;
    quint16 port = 80;
    RunOptions options;
    Targets targets;
    Confirmation confirmation;
};

/// `action RANGE... restart|pause|resume|start|reboot|locate ...` (the word anywhere among
/// the ranges)
struct ActionArguments {
    MinerRunArguments run;
    MinerActionKind kind = MinerActionKind::Restart;
};

/// `pools RANGE... --pool URL,USER ...`: the pools without their passwords, which come from
/// standard input.
struct PoolsArguments {
    MinerRunArguments run;
    std::vector<PoolSetting> pools;
};

/// `runs list | show ID [--format text|json]`
struct RunsArguments {
    QString format;
    std::optional<QString> show; ///< the run to show; none: list them
};

/// `devices list | add ADDRESS... | remove ADDRESS... [--service | --instance NAME]`
struct DevicesArguments {
    QString action; ///< list, add or remove
    QStringList addresses;
    /// --service: the installed agent's list (an empty name), --instance NAME: the list of the
    /// agent instance ravikhub-agent@NAME; none: the list of the user who runs the command.
    std::optional<QString> serviceInstance;
};

/// The longest name of an agent instance: it makes a unit's name, directory names and
/// credential file names.
constexpr qsizetype kMaxAgentInstanceName = 64;

/// Whether `name` may be the NAME of `ravikhub-agent@NAME`: 1 to kMaxAgentInstanceName
/// characters that systemd keeps as they are in a unit's instance (ASCII letters, digits and
/// "-", "_", ".", ":"), not starting with "." and holding no "..". The name becomes part of
/// paths (the instance's state directory and credentials), so nothing that systemd would
/// escape, no path separator and no control character.
bool isAgentInstanceName(const QString &name);

/// The state directory of the installed agent (`instance` empty: ravikhub-agent.service,
/// `stateRoot`/ravikhub) or of ravikhub-agent@`instance` (`stateRoot`/ravikhub-`instance`), as
/// the units' StateDirectory= make it; its preferences file is under it, as XDG_CONFIG_HOME.
QString agentStateDirectory(const QString &instance, const QString &stateRoot = QStringLiteral("/var/lib"));

std::optional<ScanArguments> readScanArguments(const QStringList &arguments, ArgumentError *error);
std::optional<UpdateArguments> readUpdateArguments(const QStringList &arguments, ArgumentError *error);
std::optional<ActionArguments> readActionArguments(const QStringList &arguments, ArgumentError *error);
std::optional<PoolsArguments> readPoolsArguments(const QStringList &arguments, ArgumentError *error);
std::optional<RunsArguments> readRunsArguments(const QStringList &arguments, ArgumentError *error);
std::optional<DevicesArguments> readDevicesArguments(const QStringList &arguments, ArgumentError *error);
/// Where the agent's metrics endpoint listens (IPv4, host order).
struct MetricsEndpoint {
    quint32 address = 0x7f000001; ///< 127.0.0.1 unless another address is given
    quint16 port = 0;
};

/// `monitor [ADDRESS...] [--metrics [ADDRESS:]PORT]`
struct MonitorArguments {
    QStringList addresses; ///< the miners (A.B.C.D[:PORT], never a host name), each once
    /// --metrics: a port alone listens on loopback; an empty value (the unit's default) is none.
    std::optional<MetricsEndpoint> metrics;
};

std::optional<MonitorArguments> readMonitorArguments(const QStringList &arguments, ArgumentError *error);
/// A --metrics value: PORT (on 127.0.0.1) or A.B.C.D:PORT, the port from 1 to 65535.
std::optional<MetricsEndpoint> readMetricsEndpoint(const QString &value);

/// The error of a wrong command line of `command` (scan, update, action, pools, runs,
/// devices, monitor), by its own reader; none when it reads.
std::optional<ArgumentError> argumentError(const QString &command, const QStringList &arguments);

/// True when the arguments ask for the command's help (-h or --help anywhere).
bool wantsHelp(const QStringList &arguments);

/// The one of `candidates` that `word` most likely misspells (at most two edits away, and
/// fewer than half its length), or empty.
QString closestOf(const QString &word, const QStringList &candidates);

/// The lines of a `--from` file as range arguments: one address (read as ADDRESS/32),
/// ADDRESS/PREFIX or FIRST-LAST per line; blank lines and lines starting with # are skipped.
/// None, with `error` naming the line, for anything else.
std::optional<QStringList> readRangeLines(const QByteArray &text, QString *error);

/// An outside text as the terminal may show it: control characters escaped, the length
/// bounded.
QString printable(const QString &text);

} // namespace ravikhub::cli
