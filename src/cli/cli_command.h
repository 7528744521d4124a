#pragma once

#include "command_arguments.h"

#include "core/app_core.h"
#include "core/miner/address_ranges.h"
#include "core/miner/miner_manager.h"

#include <QCoroTask>
#include <QHostAddress>
#include <QIODevice>
#include <QStringList>

#include <optional>
#include <vector>

namespace ravikhub::cli {

/// The usage of `command` ("scan", "update", "action", "pools", "monitor", "devices"), for its --help and its errors.
QString commandUsage(const QString &command);

/// Runs `ravikhub-cli scan RANGE... [--format table|json|csv] [--port P]`; returns the exit code.
QCoro::Task<int> runScan(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli monitor [ADDRESS...]`: the monitoring agent without a window, until
/// SIGINT or SIGTERM. Returns -1 while the agent runs (the signal ends the event loop with 0),
/// or the exit code of a failed start.
QCoro::Task<int> runMonitor(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli devices list | add ADDRESS... | remove ADDRESS... [--service | --instance NAME]`:
/// shows or changes the stored set of monitored miners under its lock, the user's or (as root)
/// an installed agent unit's. Needs no loaded core: the list is read from the preferences file.
/// Returns 0 done (also when nothing changed), 1 the list could not be read or stored (or a
/// unit's list asked for by another user than root), 2 a wrong command line.
QCoro::Task<int> runDevices(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli update RANGE... --version V [--parallel N] [--format text|json] [--port P]`:
/// scans the ranges, selects every miner found and installs the version on them with the miner
/// password of the settings store. Returns 0 only when every miner was updated.
QCoro::Task<int> runUpdate(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli action RANGE... restart|pause|resume|start|reboot|locate [--parallel N] [--port P]`:
/// scans the ranges, selects every miner found and sends the command to each as the monitoring
/// agent does, logged in with the miner password of the settings store. Returns 0 only when
/// every miner did it.
QCoro::Task<int> runAction(AppCore &core, QStringList arguments);

/// Runs `ravikhub-cli pools RANGE... --pool URL,USER [--pool URL,USER [--pool URL,USER]] [--parallel N] [--port P]`:
/// as `action`, with the agent's "change_pools" request. The pool passwords are read from
/// `passwords` (standard input when none), one line per --pool in order. Returns 0 only when
/// every miner took the pools.
QCoro::Task<int> runPools(AppCore &core, QStringList arguments, QIODevice *passwords = nullptr);

/// Runs `ravikhub-cli runs list | show ID [--format text|json]`: reads the journals of the runs
/// over miners. Returns 0 done, 1 no such run, 2 a wrong command line.
int runRuns(AppCore &core, QStringList arguments);

/// The line that ends every run over miners: "Summary: N succeeded, N failed, N skipped, N not
/// started", why it stopped early, and its journal.
QString runSummaryLine(const SelectionRunResult &result);

/// Prints a wrong command line of `command`: the message, then the part of its usage.
void reportArgumentError(const QString &command, const ArgumentError &error);

/// Scans the ranges and waits for every found miner's first refresh, showing its progress on
/// standard error unless `quiet`. None, after printing "Network scan failed: ..." on standard
/// error, when the scan failed or no address of the ranges could be reached.
QCoro::Task<std::optional<std::vector<MinerPtr>>> scanAndRefresh(MinerManager &manager, AddressRanges ranges, bool quiet = false);

/// Writes to standard error.
void printError(const QString &text);
void printOut(const QString &text);
/// `line` as a failure shows on standard output (`fd` 1) or error (2): in red on a terminal,
/// unless NO_COLOR is set.
QString failureLine(const QString &line, int fd);

} // namespace ravikhub::cli
