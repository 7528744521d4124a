#pragma once

#include "sim_agent_endpoints.h"
#include "sim_miner.h"

#include <QHostAddress>
#include <QString>

#include <memory>
#include <vector>

namespace testsupport {

/// Starts a simulated miner with `identity` and the agent's endpoints on an ephemeral
/// loopback port, kept in `miners`; nullptr when it cannot listen.
inline fleetsim::SimMiner *startAgentMiner(std::vector<std::unique_ptr<fleetsim::SimMiner>> &miners,
                                           const fleetsim::MinerIdentity &identity)
{
    auto miner = std::make_unique<fleetsim::SimMiner>(identity);
    if (!miner->listen(QHostAddress(QHostAddress::LocalHost), 0))
        return nullptr;
    fleetsim::SimAgentEndpoints::install(*miner);
    miners.push_back(std::move(miner));
    return miners.back().get();
}

/// The address the agent monitors such a miner under: "127.0.0.1:PORT".
inline QString agentAddressOf(const fleetsim::SimMiner *miner)
{
    return QStringLiteral("127.0.0.1:%1").arg(miner->port());
}

} // namespace testsupport
