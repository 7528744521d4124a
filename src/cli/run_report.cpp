/*
 * Prints the end of a run: the miners that refused the password, a line for each miner that did
 * not succeed, the count and the summary. With JSON these lines move to standard error and an
 * array with one object per outcome follows on standard output.
 */
#include "run_report.h"

#include "cli_command.h"

#include "core/json/json_text.h"
#include "core/log/visible_text.h"

#include <unistd.h>

namespace ravikhub::cli {

void printRunEnd(const SelectionRunResult &result, size_t minerCount, const OutcomeWords &words, bool json, bool quiet)
{
    // With JSON, standard output holds the one document and nothing else.
    const auto say = [json](const QString &text) { json ? printError(text) : printOut(text + QLatin1Char('\n')); };
    if (!result.passwordRefusedBy.isEmpty()) {
        QStringList names;
        for (const QString &name : result.passwordRefusedBy)
            names << visibleText(name);
        printError(failureLine(QStringLiteral("The miner password was refused by ") + QString::number(names.size())
                                   + QStringLiteral(" miner(s): ") + names.join(QStringLiteral(", ")),
                               STDERR_FILENO));
    }
    for (const MinerRunOutcome &outcome : result.outcomes) {
        if (outcome.succeeded())
            continue;
        // The caller's own word goes before every reason when given; otherwise only real failures
        // get "failed: " and other outcomes show the reason alone.
        const QString left = !words.left.isEmpty()                         ? words.left
                             : outcome.state == MinerRunState::Failed ? QStringLiteral("failed: ")
                                                                           : QString();
        const QString line = visibleText(outcome.miner->name()) + QStringLiteral("  ") + left + visibleText(outcome.reason);
        // failureLine is told the stream the line really goes to, which JSON changes.
        say(outcome.state == MinerRunState::Failed ? failureLine(line, json ? STDERR_FILENO : STDOUT_FILENO) : line);
    }
    // Quiet drops this count only; the summary line still follows.
    if (!quiet)
        say(QString::number(result.count(MinerRunState::Succeeded)) + QStringLiteral(" of ") + QString::number(minerCount)
            + QStringLiteral(" miner(s) ") + words.counted + QLatin1Char('.'));
    say(runSummaryLine(result));
    if (!json)
        return;
    Json list = Json::array();
    for (const MinerRunOutcome &outcome : result.outcomes) {
        Json entry = Json::object();
        entry["address"] = outcome.miner->name().toStdString();
        entry["outcome"] = (outcome.succeeded() ? words.succeeded : runStateName(outcome.state)).toStdString();
        // Null on success, so every object has the same three keys.
        entry["reason"] = outcome.succeeded() ? Json(nullptr) : Json(outcome.reason.toStdString());
        list.push_back(std::move(entry));
    }
    printOut(toTerminalJson(list) + QLatin1Char('\n'));
}

} // namespace ravikhub::cli
