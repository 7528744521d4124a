#pragma once

#include "core/miner/miner_action.h"
#include "core/miner/miner_ravikos.h"
#include "core/miner/selection_run.h"

#include <QCoroTask>

#include <memory>

namespace ravikhub {

/// One miner's part of an action on the chosen miners, as the monitoring agent would send it:
/// a login with `password` through a client of the agent's dialect, then the action's
/// request. The miner's status shows the steps and the outcome; the miner leaves one
/// event-log record, a refused password one message for the whole run (`report`). The
/// secrets of the request (pool passwords, the new miner password) go into its body only:
/// request bodies are never logged, and a settings answer is logged with its secrets masked.
/// The run (`SelectionRun`) holds the miner's locks and its place in the bound meanwhile.
QCoro::Task<MinerRunOutcome> performAction(MinerServices services, MinerPtr miner, MinerAction action, QString password,
                                           std::shared_ptr<WrongPasswordReport> report);

} // namespace ravikhub
