#include "cli_command.h"
#include "run_targets.h"

#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_export.h"
#include "core/miner/miner_manager.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QHostAddress>

#include <cstdio>
#include <cstring>

#include <unistd.h>

namespace ravikhub::cli {

void printError(const QString &text)
{
    // The line end is added here, so callers pass text without one, and an empty text simply ends
    // the current line. Writing by length, not as a C string, keeps a zero byte from cutting the
    // text short.
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

QString failureLine(const QString &line, int fd)
{
    // `fd` must be the descriptor the line is going to be written to: with the wrong one, colour
    // codes could land in a redirected file. A NO_COLOR that is set but empty does not turn the
    // colour off.
    if (::isatty(fd) != 1 || !qEnvironmentVariableIsEmpty("NO_COLOR"))
        return line;
    // The second sequence resets the colour; without it, everything printed afterwards would stay
    // red.
    return QStringLiteral("\x1b[31m") + line + QStringLiteral("\x1b[0m");
}

void printOut(const QString &text)
{
    // Unlike printError, this adds no line end; callers supply their own. The flush hands over
    // each piece at once, since standard output is buffered when piped, and keeps its order
    // against messages on standard error when both go to the same place.
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

namespace {

// This and the following help pieces are joined with fromLatin1, so they must stay within Latin-1.
// Each ends with a line end, because commandUsage puts them directly one after another.
const char *kRangeHelp =
    "A RANGE is ADDRESS/PREFIX (10.0.0.0/22), FIRST-LAST (10.0.8.1-10.0.8.50) or FIRST LAST as\n"
    "two arguments. Several may be given; overlapping ranges are probed once, in address order.\n"
    "The ranges may hold 1048576 addresses at most.\n";

const char *kTargetHelp =
    "  --from FILE         further ranges, one per line: ADDRESS, ADDRESS/PREFIX or FIRST-LAST\n"
    "                      (# starts a comment); - reads them from standard input\n"
    "  --model M           only the miners found of model M (any case)\n"
    "  --firmware V        only the miners found that report firmware version V\n";

const char *kQuietHelp =
    "  -q, --quiet         only the miners that failed and the summary line\n";

const char *kConfirmHelp =
    "  -n, --dry-run       list the miners it would change, change none\n"
    "  -y, --yes           do not ask first: on a terminal, a disruptive run names its miners\n"
    "                      and asks before it starts; without a terminal nothing is asked\n";

const char *kStageHelp =
    "  --canary N          the first N miners in address order run alone, and every one of them\n"
    "                      must succeed before any other starts\n"
    "  --max-failures K|P% no further miner starts once K miners, or P % of those finished, failed;\n"
    "                      those at work finish, the rest are \"not started\"\n";

const char *kRunEndHelp =
    "Ctrl-C (or SIGTERM) stops starting miners: those at work finish and the summary follows (exit\n"
    "status 130); a second Ctrl-C cuts them and names them. Every run keeps a journal, one line per\n"
    "miner, in $XDG_STATE_HOME/ravikhub/runs: see ravikhub-cli runs.\n";

QString usageLine(const QString &command)
{
    if (command == QLatin1String("scan"))
        return QStringLiteral("usage: ravikhub-cli scan RANGE... [--format table|json|csv] [--port P] [--from FILE] [--model M] [--firmware V] [-q]");
    if (command == QLatin1String("update"))
        return QStringLiteral("usage: ravikhub-cli update RANGE... --install V [--parallel N] [--canary N] [--max-failures K|P%] [--force]\n"
                              "                            [--format text|json] [--port P] [--from FILE] [--model M] [--firmware V]\n"
                              "                            [--dry-run] [--yes] [-q]\n"
                              "       ravikhub-cli update --resume ID [--parallel N] [--canary N] [--max-failures K|P%] [--format text|json]");
    if (command == QLatin1String("action"))
        return QStringLiteral("usage: ravikhub-cli action RANGE... restart|pause|resume|start|reboot|locate [--parallel N] [--canary N]\n"
                              "                            [--max-failures K|P%] [--format text|json] [--port P] [--from FILE] [--model M]\n"
                              "                            [--firmware V] [--dry-run] [--yes] [-q]");
    if (command == QLatin1String("pools"))
        return QStringLiteral("usage: ravikhub-cli pools RANGE... --pool URL,USER [--pool URL,USER [--pool URL,USER]] [--parallel N]\n"
                              "                            [--canary N] [--max-failures K|P%] [--format text|json] [--port P] [--from FILE]\n"
                              "                            [--model M] [--firmware V] [--dry-run] [--yes] [-q]");
    if (command == QLatin1String("runs"))
        return QStringLiteral("usage: ravikhub-cli runs list [--format text|json] | show ID [--format text|json]");
    if (command == QLatin1String("devices"))
        return QStringLiteral("usage: ravikhub-cli devices list | add ADDRESS... | remove ADDRESS... [--service | --instance NAME]");
    return QStringLiteral("usage: ravikhub-cli monitor [ADDRESS...] [--metrics [ADDRESS:]PORT]");
}

} // namespace

QString commandUsage(const QString &command)
{
    QString text = usageLine(command) + QStringLiteral("\n\n");
    if (command == QLatin1String("scan")) {
        text += QStringLiteral(
                    "Scans every address of the ranges for miners, waits for each one's first refresh and\n"
                    "prints them in address order: an aligned table, a JSON array, or CSV with every field quoted.\n\n")
                + QString::fromLatin1(kRangeHelp)
                + QStringLiteral("\n"
                                 "Options:\n"
                                 "  -f, --format F      table (the default), json or csv\n"
                                 "  --port P            the port to probe (80)\n"
                                 "  -q, --quiet         no progress (otherwise on standard error: redrawn on a terminal,\n"
                                 "                      a line per tenth of the addresses elsewhere)\n")
                + QString::fromLatin1(kTargetHelp)
                + QStringLiteral("  -h, --help          this text\n\n"
                                 "Exit status: 0 the scan ran, whether or not it found miners; 1 the scan failed (also when\n"
                                 "no address of the ranges had a route); 2 a wrong command line or --from file.\n");
    } else if (command == QLatin1String("update")) {
        text += QStringLiteral(
                    "Scans the ranges, selects every miner found and installs firmware version V on them,\n"
                    "N at a time (the stored maximum unless given), with the miner password of the settings\n"
                    "store. The password never comes from the command line.\n\n")
                + QString::fromLatin1(kRangeHelp)
                + QStringLiteral("\n"
                                 "A miner that already reports version V is skipped (\"already on V\"); each miner counts as\n"
                                 "updated only once it answers with version V after its restart.\n\n"
                                 "Options:\n"
                                 "  --install V         the firmware version to install (--version V is the same)\n"
                                 "  --parallel N        installations at a time, 1 or more\n")
                + QString::fromLatin1(kStageHelp)
                + QStringLiteral("  --force             install also on miners already on version V\n"
                                 "  --resume ID         run journalled run ID again on its miners that did not succeed,\n"
                                 "                      with its version (miners now on it are skipped)\n"
                                 "  -f, --format F      text (the default): each miner's progress; json: at the end, an\n"
                                 "                      array of {\"address\", \"outcome\" (updated, failed, skipped or\n"
                                 "                      not started), \"reason\"}\n"
                                 "  --port P            the port to probe (80)\n")
                + QString::fromLatin1(kTargetHelp) + QString::fromLatin1(kConfirmHelp) + QString::fromLatin1(kQuietHelp)
                + QStringLiteral("  -h, --help          this text\n\n")
                + QString::fromLatin1(kRunEndHelp)
                + QStringLiteral("Exit status: 0 every miner found was updated or already on V, or a dry run listed them;\n"
                                 "1 the scan failed, no miner was found (or none passed the filters), the question was\n"
                                 "answered no, or a miner was not updated; 2 a wrong command line or --from file; 130\n"
                                 "interrupted.\n");
    } else if (command == QLatin1String("action") || command == QLatin1String("pools")) {
        text += (command == QLatin1String("action")
                     ? QStringLiteral("Scans the ranges, selects every miner found and sends each the command, as the monitoring\n"
                                      "agent does: restart, pause, resume or start mining, reboot, or locate (the miner signals\n"
                                      "where it is). The word may stand before, between or after the ranges.")
                     : QStringLiteral("Scans the ranges, selects every miner found and sets its mining pools, as the monitoring\n"
                                      "agent's \"change_pools\" does: the pools given, in order, and the rest left empty. The\n"
                                      "pool passwords are read from standard input, one line per --pool in order, never from\n"
                                      "the command line; on a terminal each is asked for and typed unseen."))
                + QStringLiteral("\nThe miners are logged in to with the miner password of the settings store, N at a time\n"
                                 "(the stored maximum unless given).\n\n")
                + QString::fromLatin1(kRangeHelp)
                + QStringLiteral("\n"
                                 "Options:\n")
                + (command == QLatin1String("pools") ? QStringLiteral("  --pool URL,USER     a pool's address and user; one to three of them\n") : QString())
                + QStringLiteral("  --parallel N        miners at a time, 1 or more\n")
                + QString::fromLatin1(kStageHelp)
                + QStringLiteral("  -f, --format F      text (the default): each miner's progress; json: at the end, an\n"
                                 "                      array of {\"address\", \"outcome\" (succeeded, failed, skipped or\n"
                                 "                      not started), \"reason\"}\n"
                                 "  --port P            the port to probe (80)\n")
                + QString::fromLatin1(kTargetHelp) + QString::fromLatin1(kConfirmHelp) + QString::fromLatin1(kQuietHelp)
                + QStringLiteral("  -h, --help          this text\n\n"
                                 "Each miner's progress is shown, then a line for each miner that did not succeed, with\n"
                                 "the reason, and every miner that refused the password.\n")
                + QString::fromLatin1(kRunEndHelp)
                + QStringLiteral("Exit status: 0 every miner found did it, or a dry run listed them; 1 the scan failed, no\n"
                                 "miner was found (or none passed the filters), the question was answered no, or a miner\n"
                                 "failed; 2 a wrong command line or --from file (or, for pools, a password line missing);\n"
                                 "130 interrupted.\n");
    } else if (command == QLatin1String("runs")) {
        text += QStringLiteral(
            "Reads the journals of the runs over miners (update, action, pools), kept one file per run in\n"
            "$XDG_STATE_HOME/ravikhub/runs (~/.local/state/ravikhub/runs).\n\n"
            "  list      one line per run: its ID, when it started, what it did and its totals\n"
            "  show ID   the run's miners: address, MAC, version before, outcome and reason\n\n"
            "Options:\n"
            "  --format F   text (the default) or json: the run as its journal has it\n"
            "  -h, --help   this text\n\n"
            "Exit status: 0 done; 1 no such run; 2 a wrong command line.\n");
    } else if (command == QLatin1String("devices")) {
        text += QStringLiteral(
            "Shows or changes the stored set of monitored miners, the one that the application's\n"
            "\"Add to Monitoring\" writes and the agent (ravikhub-cli monitor) reads. Safe while they run:\n"
            "changes are made under a lock beside the preferences file. A running agent takes the\n"
            "change on SIGHUP (systemctl reload ravikhub-agent); the application at its next start.\n\n"
            "  list                one stored address a line, in order\n"
            "  add ADDRESS...      appends the addresses not stored yet\n"
            "  remove ADDRESS...   removes the addresses\n\n"
            "An ADDRESS is an IPv4 address, A.B.C.D, or A.B.C.D:PORT for a miner on another port than 80.\n"
            "add and remove print one line per address: added, already monitored, removed or not\n"
            "monitored.\n\n"
            "Options:\n"
            "  --service         the list of the installed agent, ravikhub-agent.service, in its state\n"
            "                    directory /var/lib/ravikhub (as root; the files stay the service's)\n"
            "  --instance NAME   the list of the agent instance ravikhub-agent@NAME.service, in\n"
            "                    /var/lib/ravikhub-NAME (as root). NAME: 1 to 64 letters, digits and\n"
            "                    - _ . : (no \"..\", no \".\" first)\n"
            "  -h, --help        this text\n\n"
            "Exit status: 0 done, also when nothing changed; 1 the stored list is not usable or\n"
            "could not be locked or stored (nothing is changed), or --service not run as root;\n"
            "2 a wrong command line.\n");
    } else {
        text += QStringLiteral(
            "Runs the monitoring agent without a window until SIGINT or SIGTERM. With addresses,\n"
            "first replaces the monitored miners with them, stored as \"Add to Monitoring\" does.\n"
            "SIGHUP reloads the stored set (see ravikhub-cli devices): miners no longer stored are\n"
            "stopped, new ones started, the others left running.\n\n"
            "Options:\n"
            "  -h, --help   this text\n\n"
            "Exit status: 0 stopped by a signal; 1 the agent could not start; 2 a wrong command line.\n");
    }
    return text;
}

void reportArgumentError(const QString &command, const ArgumentError &error)
{
    // The message and the usage are independent: an error may bring either, both or neither.
    if (!error.message.isEmpty())
        printError(error.message);
    // There is no default case, so a compiler can point out a new Usage value that is not handled
    // here.
    switch (error.usage) {
    case ArgumentError::Usage::none:
        break;
    case ArgumentError::Usage::firstLine:
        // For update this prints only the line up to "[--force]", where the usage case below
        // prints all of its lines.
        printError(commandUsage(command).section(QLatin1Char('\n'), 0, 0));
        break;
    case ArgumentError::Usage::usage:
        printError(usageLine(command));
        break;
    case ArgumentError::Usage::help:
        printError(commandUsage(command));
        break;
    }
}

QString runSummaryLine(const SelectionRunResult &result)
{
    // The stop reason and the run's ID are added only when there is one. With summary S, reason R
    // and ID 7 the line is "Summary: S; R (run 7)."; with neither it is "Summary: S." The closing
    // full stop is added here.
    QString line = QStringLiteral("Summary: ") + result.summary();
    if (!result.stopReason.isEmpty())
        line += QStringLiteral("; ") + result.stopReason;
    if (!result.runId.isEmpty())
        line += QStringLiteral(" (run ") + result.runId + QLatin1Char(')');
    return line + QLatin1Char('.');
}

namespace {

QString formatTable(const std::vector<MinerPtr> &miners)
{
    // The column names are the first row. They set the number of columns and make sure
    // rows.first() below exists even without miners, when the table is the heading alone.
    QList<QStringList> rows{minerExportColumns()};
    for (const MinerPtr &miner : miners) {
        // The cells are the devices' own texts: escaped before the widths are taken, so a
        // control character can neither drive the terminal nor break the row.
        QStringList row = minerExportRow(*miner);
        for (QString &cell : row)
            cell = visibleText(cell);
        rows << row;
    }
    // There is one width for each heading, so a miner's row must not have more cells than there
    // are columns, or the index below would run past the end. The headings take part in the
    // maximum, and a column is thus never narrower than its name.
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row[i].size());
    QString out;
    for (const QStringList &row : rows) {
        QStringList cells;
        // Every cell but the last is padded to its column. Padding the last would only put spaces
        // at the line's end, up to the longest value in that column.
        for (qsizetype i = 0; i < row.size(); ++i)
            cells << (i + 1 < row.size() ? row[i].leftJustified(widths[i]) : row[i]);
        out += cells.join(QStringLiteral("  ")).trimmed() + QLatin1Char('\n');
    }
    return out;
}

// Takes the pointer by value, so the coroutine keeps its own copy while it is suspended.
QCoro::Task<void> waitForFirstRefresh(MinerPtr miner)
{
    // The count is looked at first because the signal is not repeated for a refresh that is
    // already over: waiting regardless would hold the command until the next one.
    if (miner->completedRefreshes() == 0)
        co_await qCoro(miner.get(), &MinerRavikOS::refreshFinished);
}

} // namespace

namespace {

// The scan's progress on standard error: one line redrawn in place on a terminal (at most five
// times a second), else a line at each tenth of the addresses.
class ScanProgress {
public:
    // Whether standard error is a terminal is asked once, and the answer chooses between redrawing
    // and separate lines for the whole scan. The object has to exist before the scan starts, since
    // its clock gives the elapsed time for the estimate and its connection misses earlier signals.
    explicit ScanProgress(MinerManager &manager) : m_terminal(::isatty(STDERR_FILENO) == 1)
    {
        m_clock.start();
        // m_context is the receiver, so the connection ends with this object. The lambda holds
        // `this`, and without a context a later signal from the manager would call into a
        // destroyed object.
        QObject::connect(&manager, &MinerManager::scanProgressed, &m_context, [this](const ScanTally &tally) { onProgress(tally); });
    }
    ~ScanProgress()
    {
        // Clears the unfinished line so that the next output starts at the left edge. When nothing
        // was drawn nothing is written, which keeps control codes out of redirected output.
        if (m_drawn)
            printErrorText(QStringLiteral("\r\x1b[2K"));
    }

private:
    // Writes without a line end, which printError would add; the redrawn line depends on the
    // cursor staying where it is.
    static void printErrorText(const QString &text)
    {
        const QByteArray bytes = text.toUtf8();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
    }
    QString line(const ScanTally &tally) const
    {
        QString text = QStringLiteral("Probed ") + QString::number(tally.probed) + QStringLiteral(" of ") + QString::number(tally.total)
                       + QStringLiteral(" address(es), ") + QString::number(tally.found) + QStringLiteral(" miner(s) found");
        const qint64 elapsed = m_clock.elapsed();
        // No estimate in the first second, when it would swing widely, nor once all is probed.
        // Requiring a probed address also keeps the division below from a zero divisor.
        if (tally.probed > 0 && tally.probed < tally.total && elapsed > 1000) {
            // Assumes that the rest goes at the pace so far. After 10 s with 200 of 1000 addresses
            // probed, 10000 ms * 800 / 200 is 40 s, shown as "about 41 s left": the added one
            // makes up for the dropped fraction and avoids "0 s left".
            const qint64 left = qint64(double(elapsed) * double(tally.total - tally.probed) / double(tally.probed) / 1000.0);
            text += QStringLiteral(", about ") + QString::number(left + 1) + QStringLiteral(" s left");
        }
        return text;
    }
    void onProgress(const ScanTally &tally)
    {
        // Nothing can be shown for a scan without addresses, and the tenths below divide by the
        // total.
        if (tally.total == 0)
            return;
        if (m_terminal) {
            // Draws less than 200 ms apart are skipped, except for the final tally, which is let
            // through so that the count does not stop short of the total. The first draw always
            // happens, as the timer is not valid until it has been started.
            if (m_lastDraw.isValid() && m_lastDraw.elapsed() < 200 && tally.probed < tally.total)
                return;
            m_lastDraw.start();
            m_drawn = true;
            printErrorText(QStringLiteral("\r\x1b[2K") + line(tally));
            return;
        }
        // Whole-number division: of 256 addresses, 25 give 250 / 256 = 0 and 26 give 260 / 256 =
        // 1, so the first line appears at 26.
        const quint64 tenth = tally.probed * 10 / tally.total;
        // Only a higher tenth prints, so each is told once at most. A tally that jumps over
        // several, as with 3 addresses in all, gives one line for the jump, not one for each
        // tenth.
        if (tenth > m_tenths) {
            m_tenths = tenth;
            printError(line(tally));
        }
    }

    bool m_terminal;
    bool m_drawn = false;
    // The highest tenth already printed; used only when standard error is not a terminal.
    quint64 m_tenths = 0;
    QElapsedTimer m_clock;
    // Time since the last redraw; left invalid until the first one.
    QElapsedTimer m_lastDraw;
    // Owns the lifetime of the signal connection. Being declared last, it is destroyed first,
    // while the members that the lambda uses still exist.
    QObject m_context;
};

} // namespace

QCoro::Task<std::optional<std::vector<MinerPtr>>> scanAndRefresh(MinerManager &manager, AddressRanges ranges, bool quiet)
{
    {
        std::optional<ScanProgress> progress;
        if (!quiet)
            progress.emplace(manager);
        try {
            auto scan = manager.findMiners(ranges.intervals());
            co_await scan;
        } catch (...) {
            printError(QStringLiteral("Network scan failed: ") + visibleText(failureText(std::current_exception())));
            co_return std::nullopt;
        }
    }
    // A range this machine has no route to, or where nothing at all answered, is said: an
    // empty list alone would read as "no miners there".
    const ScanTally &tally = manager.lastScanTally();
    const QString why = tally.firstUnreachableError != 0
                            ? QStringLiteral(" (") + QString::fromLocal8Bit(std::strerror(tally.firstUnreachableError)) + QLatin1Char(')')
                            : QString();
    if (tally.probed > 0 && tally.unreachable == tally.probed) {
        printError(QStringLiteral("Network scan failed: no route to any of the ") + QString::number(tally.probed)
                   + QStringLiteral(" address(es)") + why + QLatin1Char('.'));
        co_return std::nullopt;
    }
    if (tally.unreachable > 0)
        printError(QStringLiteral("No route to ") + QString::number(tally.unreachable) + QStringLiteral(" of the ")
                   + QString::number(tally.probed) + QStringLiteral(" address(es)") + why + QLatin1Char('.'));
    else if (tally.probed > 0 && tally.reachable == 0)
        printError(QStringLiteral("Nothing answered on the ") + QString::number(tally.probed)
                   + QStringLiteral(" address(es) probed: no host there, or the probes are dropped."));
    std::vector<MinerPtr> miners = manager.miners();
    for (const MinerPtr &miner : miners)
        co_await waitForFirstRefresh(miner);
    co_return miners;
}

QCoro::Task<int> runScan(AppCore &core, QStringList arguments)
{
    // The return value is the exit status: 2 for wrong arguments or ranges, 1 for a failed scan, 0
    // otherwise.
    ArgumentError error;
    std::optional<ScanArguments> scan = readScanArguments(arguments, &error);
    if (!scan) {
        reportArgumentError(QStringLiteral("scan"), error);
        co_return 2;
    }
    const QString format = scan->format;

    // Records go to the event log only; the command's output is the list.
    core.eventLog().setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    // Has to come before scanAndRefresh, which takes no port itself.
    manager.setScanPort(scan->port);
    // Ranges are settled before any probe is sent, so a mistake in the file ends the command
    // without touching the network.
    std::optional<AddressRanges> ranges = resolveRanges(QStringLiteral("scan"), scan->targets);
    if (!ranges)
        co_return 2;
    auto refresh = scanAndRefresh(manager, std::move(*ranges), scan->quiet);
    const auto found = co_await refresh;
    if (!found)
        co_return 1;
    // Calls filterMiners directly where findTargets would end with an error: a scan that finds no
    // miner, or none that passes the filters, still prints its result in the chosen format and
    // ends with 0.
    const std::vector<MinerPtr> miners = filterMiners(*found, scan->targets);

    if (format == QLatin1String("json"))
        printOut(toTerminalJson(minersToJson(miners)) + QLatin1Char('\n'));
    else if (format == QLatin1String("csv"))
        printOut(minersToCsv(miners, CsvControls::Escaped));
    else
        printOut(formatTable(miners));
    co_return 0;
}

} // namespace ravikhub::cli
