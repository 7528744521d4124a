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

/// `scan RANGE... [--format table|json|csv] [--port P]`
struct ScanArguments {
    QString format;
    quint16 port = 80;
    AddressRanges ranges;
};

/// `update RANGE... --version V ...` or `update --resume ID ...`
struct UpdateArguments {
    QString version; ///< with --resume, empty unless given: the run's own version is used
    QString format;
    QString resume; ///< the run to resume, or empty
    std::optional<int> parallel;
    RunOptions options;
    quint16 port = 80;
    std::optional<AddressRanges> ranges; ///< none with --resume: the run names its miners
};

/// The options `action` and `pools` share.
struct MinerRunArguments {
    std::optional<int> parallel;
    quint16 port = 80;
    RunOptions options;
};

/// `action RANGE... restart|pause|resume|start|reboot|locate ...`
struct ActionArguments {
    MinerRunArguments run;
    MinerActionKind kind = MinerActionKind::Restart;
    AddressRanges ranges;
};

/// `pools RANGE... --pool URL,USER ...`: the pools without their passwords, which come from
/// standard input.
struct PoolsArguments {
    MinerRunArguments run;
    std::vector<PoolSetting> pools;
    AddressRanges ranges;
};

/// `runs list | show ID [--format text|json]`
struct RunsArguments {
    QString format;
    std::optional<QString> show; ///< the run to show; none: list them
};

/// `devices list | add ADDRESS... | remove ADDRESS...`
struct DevicesArguments {
    QString action; ///< list, add or remove
    QStringList addresses;
};

std::optional<ScanArguments> readScanArguments(const QStringList &arguments, ArgumentError *error);
std::optional<UpdateArguments> readUpdateArguments(const QStringList &arguments, ArgumentError *error);
std::optional<ActionArguments> readActionArguments(const QStringList &arguments, ArgumentError *error);
std::optional<PoolsArguments> readPoolsArguments(const QStringList &arguments, ArgumentError *error);
std::optional<RunsArguments> readRunsArguments(const QStringList &arguments, ArgumentError *error);
std::optional<DevicesArguments> readDevicesArguments(const QStringList &arguments, ArgumentError *error);
/// `monitor [ADDRESS...]`: the miner addresses (A.B.C.D[:PORT], never a host name), each miner once.
std::optional<QStringList> readMonitorArguments(const QStringList &arguments, ArgumentError *error);

/// True when the arguments ask for the command's help (-h or --help anywhere).
bool wantsHelp(const QStringList &arguments);

/// An outside text as the terminal may show it: control characters escaped, the length
/// bounded.
QString printable(const QString &text);

} // namespace ravikhub::cli
