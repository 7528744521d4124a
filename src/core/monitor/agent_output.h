#pragma once

#include <QString>

#include <functional>

namespace ravikhub {

/// Where the monitoring agent's lines go. The default writes each line on standard output;
/// tests may capture them.
using AgentOutputSink = std::function<void(const QString &line)>;
void setAgentOutputSink(AgentOutputSink sink);

/// Writes one line of the agent. Control characters in it are escaped (see visibleText):
/// a device string or a server message quoted in a line never makes a second line.
void agentPrint(const QString &line);

} // namespace ravikhub
