#include "monitor/agent_output.h"

#include <cstdio>

namespace ravikhub {

namespace {
AgentOutputSink &sink()
{
    static AgentOutputSink s;
    return s;
}
} // namespace

void setAgentOutputSink(AgentOutputSink s)
{
    sink() = std::move(s);
}

void agentPrint(const QString &line)
{
    if (sink()) {
        sink()(line);
        return;
    }
    const QByteArray bytes = (line + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
    std::fflush(stdout);
}

} // namespace ravikhub
