#pragma once

#include "signal_pipe.h"

#include <QObject>

#include <functional>

#include <csignal>

namespace ravikhub {
class SelectionRun;
}

namespace ravikhub::cli {

/// Ctrl-C (SIGINT) and SIGTERM while a command runs over miners. The first stops starting
/// miners: those at work finish and the command prints its summary. The second gives up on
/// those at work: they are named on standard error, recorded in the run's journal as cut, and
/// the program ends at once with 130.
class RunInterrupts : public QObject {
    Q_OBJECT
public:
    /// `currentRun` gives the run in course, or none.
    explicit RunInterrupts(std::function<SelectionRun *()> currentRun, QObject *parent = nullptr);
    bool wasInterrupted() const { return m_count > 0; }

private:
    void onSignal();

    std::function<SelectionRun *()> m_currentRun;
    SignalPipe m_pipe{SIGINT, SIGTERM};
    int m_count = 0;
};

} // namespace ravikhub::cli
