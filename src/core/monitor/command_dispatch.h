#pragma once

#include "core/miner/miner_client.h"
#include "core/monitor/server_command.h"

#include <QCoroTask>
#include <QPointer>
#include <QStringList>

namespace ravikhub {

class DeviceRecord;

/// The miner's part of the monitoring server's commands: the requests each starts on the
/// record's miner. The record decodes the message and hands the command here.
namespace command_dispatch {

/// Runs the requests of `command` (a miner's command or a firmware update) to their end and
/// counts how it ended under its kind, while the record is there to count it.
QCoro::Task<void> run(QPointer<DeviceRecord> record, ServerCommand command);

/// The line printed when a miner answers a command with a status other than 200: an excerpt
/// of the answer, with the `secrets` the request carried masked (`maskedAnswerExcerpt`).
void printStatusFailure(const QString &command, const MinerFailure::HttpStatus &status, const QStringList &secrets = {});

} // namespace command_dispatch

} // namespace ravikhub
