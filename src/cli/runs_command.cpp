/*
 * Shows the journals of past runs, either all of them in brief or a single one with its miners, as
 * text or JSON. The run directory comes from the miner manager, and nothing here writes to it.
 * Both views share the same helpers, so a run's header, end and totals read alike in each. A wrong
 * command line ends with 2 and an unknown run with 1; an empty list is a normal result and ends
 * with 0.
 */
#include "cli_command.h"

#include "core/json/json_text.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/miner/run_journal.h"

namespace ravikhub::cli {

namespace {

QString timeText(const QDateTime &time)
{
    // Times are turned to UTC, so runs recorded under different local times can be compared; a
    // time that is not valid shows as "-".
    return time.isValid() ? time.toUTC().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QStringLiteral(" UTC") : QStringLiteral("-");
}

Json runJson(const RunJournal::Run &run, bool withEntries)
{
    // The header's fields form the object itself and the rest is added beside them. A run without
    // an end or a summary gets null for it, so both keys are there in either view.
    Json object = RunJournal::headerJson(run.header);
    object["ended"] = run.ended.isValid() ? Json(run.ended.toString(Qt::ISODateWithMs).toStdString()) : Json(nullptr);
    object["summary"] = run.summary.isEmpty() ? Json(nullptr) : Json(run.summary.toStdString());
    // Only the view of a single run carries "outcomes"; the list leaves the key out altogether,
    // not empty.
    if (withEntries) {
        Json entries = Json::array();
        for (const RunJournal::Entry &entry : run.entries)
            entries.push_back(RunJournal::entryJson(entry));
        object["outcomes"] = std::move(entries);
    }
    return object;
}

// A run that never wrote its last line was cut short: its totals are counted from its lines.
QString totals(const RunJournal::Run &run)
{
    if (!run.summary.isEmpty())
        return run.summary;
    // With 3 entries written for a run over 10 miners this gives "3 of 10 miner(s) recorded, cut
    // short".
    return QString::number(run.entries.size()) + QStringLiteral(" of ") + QString::number(run.header.miners.size())
           + QStringLiteral(" miner(s) recorded, cut short");
}

} // namespace

int runRuns(AppCore &core, QStringList arguments)
{
    ArgumentError error;
    const std::optional<RunsArguments> parsed = readRunsArguments(arguments, &error);
    if (!parsed) {
        reportArgumentError(QStringLiteral("runs"), error);
        return 2;
    }
    // A reference into `parsed`, which therefore has to stay unchanged until the function returns.
    const QString &format = parsed->format;
    const bool list = !parsed->show;
    const bool json = format == QLatin1String("json");
    const QString directory = core.minerManager().runsDirectory();
    if (list) {
        const std::vector<RunJournal::Run> runs = RunJournal::list(directory);
        // JSON returns before the "No runs" text below, so a reader of the output gets an empty
        // array when there are no runs, not a sentence.
        if (json) {
            Json all = Json::array();
            for (const RunJournal::Run &run : runs)
                all.push_back(runJson(run, false));
            printOut(toTerminalJson(all) + QLatin1Char('\n'));
            return 0;
        }
        for (const RunJournal::Run &run : runs)
            printOut(visibleText(run.header.id) + QStringLiteral("  ") + timeText(run.header.started) + QStringLiteral("  ")
                     + visibleText(run.header.kind) + QLatin1Char(' ') + visibleText(run.header.target) + QStringLiteral(", ")
                     + QString::number(run.header.miners.size()) + QStringLiteral(" miner(s): ") + visibleText(totals(run))
                     + QLatin1Char('\n'));
        if (runs.empty())
            printOut(QStringLiteral("No runs in ") + visibleText(directory) + QStringLiteral(".\n"));
        return 0;
    }
    const QString id = *parsed->show;
    const std::optional<RunJournal::Run> run = RunJournal::read(directory, id);
    if (!run) {
        printError(QStringLiteral("ravikhub-cli runs: no run ") + printable(id) + QStringLiteral(" in ") + visibleText(directory));
        return 1;
    }
    if (json) {
        printOut(toTerminalJson(runJson(*run, true)) + QLatin1Char('\n'));
        return 0;
    }
    printOut(QStringLiteral("Run ") + visibleText(run->header.id) + QStringLiteral(": ") + visibleText(run->header.kind) + QLatin1Char(' ')
             + visibleText(run->header.target) + QStringLiteral(", started ") + timeText(run->header.started) + QStringLiteral(", ")
             + QString::number(run->header.miners.size()) + QStringLiteral(" miner(s)\n"));
    // A missing MAC or earlier version shows as "-", which keeps the columns in place. The colon
    // comes with the reason, so an outcome without one ends the line: "A  -  1.0 -> 1.1  failed:
    // timeout", but "A  -  1.0 -> 1.1  updated".
    for (const RunJournal::Entry &entry : run->entries)
        printOut(visibleText(entry.address) + QStringLiteral("  ") + visibleText(entry.mac.value_or(QStringLiteral("-")))
                 + QStringLiteral("  ") + visibleText(entry.versionBefore.value_or(QStringLiteral("-"))) + QStringLiteral(" -> ")
                 + visibleText(entry.target) + QStringLiteral("  ") + visibleText(entry.outcome)
                 + (entry.reason.isEmpty() ? QString() : QStringLiteral(": ") + visibleText(entry.reason)) + QLatin1Char('\n'));
    printOut(visibleText(totals(*run)) + QLatin1Char('\n'));
    return 0;
}

} // namespace ravikhub::cli
