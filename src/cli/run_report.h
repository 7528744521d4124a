#pragma once

#include "core/miner/selection_run.h"

#include <QString>

// The end of a run over miners as the commands print it.
namespace ravikhub::cli {

/// How a command names its miners' outcomes.
struct OutcomeWords {
    QString succeeded; ///< a miner that succeeded, in JSON: "updated", "succeeded"
    QString counted;   ///< in "N of M miner(s) updated.": "updated", "done"
    QString left;      ///< before the reason of a miner left as it was: "not updated: ", or empty for its state
};

/// Prints how the run ended: a line per miner that did not succeed (its address, then the
/// reason), every miner that refused the password, the count and the summary line. With `json`
/// the lines go to standard error and standard output holds one array of {"address",
/// "outcome", "reason"}. `quiet` leaves out the count. Failures show in red on a terminal.
void printRunEnd(const SelectionRunResult &result, size_t minerCount, const OutcomeWords &words, bool json, bool quiet);

} // namespace ravikhub::cli
