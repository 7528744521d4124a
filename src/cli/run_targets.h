#pragma once

#include "command_arguments.h"

#include "core/miner/address_ranges.h"
#include "core/miner/miner_manager.h"

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

// The miners a command works on: from the ranges (typed and read from --from) through the scan
// and the filters to the operator's go-ahead.
namespace ravikhub::cli {

/// The ranges typed and those of the --from file. None, after printing why on standard error,
/// when the file cannot be read or holds a wrong line.
std::optional<AddressRanges> resolveRanges(const QString &command, const Targets &targets);

/// The miners found that are of the model and on the firmware `targets` asks for (all of them
/// without filters).
std::vector<MinerPtr> filterMiners(const std::vector<MinerPtr> &miners, const Targets &targets);

/// Scans `ranges`, waits for each miner's first refresh and keeps those `targets` filters for.
/// `say` tells the scan's start; `quiet` hides its progress. None, after printing why, when the
/// scan failed or left no miner.
QCoro::Task<std::optional<std::vector<MinerPtr>>> findTargets(MinerManager &manager, AddressRanges ranges, Targets targets,
                                                               std::function<void(const QString &)> say, bool quiet);

/// What happens before a run over `miners`. `doing` says it for the count, in lower case:
/// "install 2025.01.2 on", "send \"reboot\" to". With --dry-run the miners are listed (as JSON
/// with `json`); a disruptive run asks on a terminal, naming the count and the first few
/// addresses, unless --yes; without a terminal nothing is asked. The exit status when the
/// command ends here (0 listed, 1 the operator said no); none to run it.
std::optional<int> decideRun(const std::vector<MinerPtr> &miners, const QString &doing, bool disruptive,
                             const Confirmation &confirmation, bool json);

} // namespace ravikhub::cli
