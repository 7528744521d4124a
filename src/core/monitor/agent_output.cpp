#include "core/monitor/agent_output.h"

#include "core/log/visible_text.h"

namespace ravikhub {

namespace {
StdoutLines &agentLines()
{
    static StdoutLines lines;
    return lines;
}
} // namespace

void setAgentOutputSink(AgentOutputSink sink)
{
    agentLines().setSink(std::move(sink));
}

void agentPrint(const QString &line)
{
    agentLines().print(line);
}

} // namespace ravikhub
