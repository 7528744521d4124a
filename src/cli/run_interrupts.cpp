/*
 * Turns SIGINT and SIGTERM, received through the signal pipe on the event loop, into two steps:
 * the first cancels the run, the second cuts the miners at work and ends the process.
 */
#include "run_interrupts.h"

#include "cli_command.h"

#include "core/log/visible_text.h"
#include "core/miner/selection_run.h"

#include <cstdio>
#include <unistd.h>

namespace ravikhub::cli {

RunInterrupts::RunInterrupts(std::function<SelectionRun *()> currentRun, QObject *parent)
    : QObject(parent), m_currentRun(std::move(currentRun))
{
    connect(&m_pipe, &SignalPipe::received, this, [this] { onSignal(); });
}

void RunInterrupts::onSignal()
{
    ++m_count;
    // Asked anew at each signal, since there may be no run yet; the messages then report no miners
    // at work.
    SelectionRun *run = m_currentRun ? m_currentRun() : nullptr;
    if (m_count == 1) {
        if (run)
            run->cancel();
        const qsizetype atWork = run ? qsizetype(run->inFlight().size()) : 0;
        printError(QStringLiteral("Interrupted: no further miner starts; ") + QString::number(atWork)
                   + QStringLiteral(" miner(s) at work finish. Interrupt again to cut them."));
        return;
    }
    QStringList cut;
    if (run)
        for (const MinerPtr &miner : run->cutInFlight())
            cut << visibleText(miner->name());
    printError(cut.isEmpty() ? QStringLiteral("Interrupted again: no miner was at work.")
                             : QStringLiteral("Interrupted again: cut ") + cut.join(QStringLiteral(", ")) + QLatin1Char('.'));
    // _exit skips the flushing of stdio buffers that a normal exit does, so lines still held there
    // would be lost.
    std::fflush(stdout);
    std::fflush(stderr);
    // The journal has every outcome on the disk already; nothing else is owed to anyone.
    ::_exit(130);
}

} // namespace ravikhub::cli
