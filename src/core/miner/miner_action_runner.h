#pragma once

#include "core/miner/miner_action.h"
#include "core/miner/miner_ravikos.h"
#include "core/miner/selection_run.h"

#include <QCoroTask>
#include <QObject>

#include <memory>
#include <optional>
#include <vector>

namespace ravikhub {

class LockReentrantWithLimit;

/// How an action on the selected miners ended: whether every miner did it (true for none),
/// the wrong-password message naming the first miner that refused the password, and each
/// miner's outcome in selection order.
struct MinerActionResult {
    bool allSucceeded = true;
    std::optional<QString> wrongPasswordMessage;
    struct Outcome {
        MinerPtr miner;
        bool done = false;
        QString reason; ///< the failure's text; empty when done
    };
    std::vector<Outcome> outcomes;
};

/// Runs one action on several miners as the monitoring agent would send it: for each, a login
/// with the stored miner password through a client of the agent's dialect, then the action's
/// request. As many at once as `limiter` lets through (the bulk update's), each miner's own
/// lock held, so an action and an installation never overlap on one miner. Each miner's
/// status shows the steps and the outcome; each miner leaves one event-log record, a refused
/// password one message for all. The secrets of the request (pool passwords, the new miner
/// password) go into its body only: request bodies are never logged, and a settings answer
/// is logged with its secrets masked.
class MinerActionRunner : public QObject {
    Q_OBJECT
public:
    /// `services` and `limiter` outlive the runner (the miner list owns all three).
    MinerActionRunner(const MinerServices &services, LockReentrantWithLimit &limiter, QObject *parent = nullptr);

    QCoro::Task<MinerActionResult> run(std::vector<MinerPtr> miners, MinerAction action, QString password);

private:
    QCoro::Task<MinerActionResult::Outcome> actOn(MinerPtr miner, MinerAction action, QString password,
                                                  std::shared_ptr<WrongPasswordReport> report);
    /// The request itself: the reason it failed, none when the miner did it. Sets `refused`
    /// when the login was refused.
    QCoro::Task<std::optional<QString>> send(MinerPtr miner, MinerAction action, QString password, bool *refused);

    MinerServices m_services;
    LockReentrantWithLimit &m_limiter;
};

} // namespace ravikhub
