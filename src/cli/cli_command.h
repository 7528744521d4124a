#pragma once

#include "core/app_core.h"
#include "core/miner/miner_manager.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QStringList>

#include <optional>
#include <vector>

namespace ravikhub::cli {

/// Runs `ravikhub-cli scan FIRST LAST [--format table|json|csv] [--port P]`; returns the exit code.
QCoro::Task<int> runScan(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli monitor [ADDRESS...]`: the monitoring agent without a window, until
/// SIGINT or SIGTERM. Returns -1 while the agent runs (the signal ends the event loop with 0),
/// or the exit code of a failed start.
QCoro::Task<int> runMonitor(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli update FIRST LAST --version V [--parallel N] [--port P]`: scans the
/// range, selects every miner found and installs the version on them with the miner password
/// of the settings store. Returns 0 only when every miner was updated.
QCoro::Task<int> runUpdate(AppCore &core, QStringList arguments);

/// Reads the value of `--port` for `command`; prints the error and gives false when it is
/// not a port number.
bool readPortOption(const QString &command, const QString &value, quint16 *port);

/// Scans the range and waits for every found miner's first refresh. None, after printing
/// "Network scan failed: ..." on standard error, when the scan failed.
QCoro::Task<std::optional<std::vector<MinerPtr>>> scanAndRefresh(MinerManager &manager, QHostAddress first,
                                                                 QHostAddress last);

/// Writes to standard error.
void printError(const QString &text);
void printOut(const QString &text);

} // namespace ravikhub::cli
