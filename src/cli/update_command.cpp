#include "cli_command.h"
#include "progress_view.h"
#include "run_interrupts.h"
#include "run_report.h"
#include "run_targets.h"

#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/miner/run_journal.h"
#include "core/net/ipv4_address.h"
#include "core/settings/settings.h"

#include <QSet>

#include <algorithm>

#include <unistd.h>

namespace ravikhub::cli {

namespace {

/// What `update --resume ID` takes from the run's journal: its version, and the addresses of
/// its miners that did not succeed, with the port they answer on.
struct Resumed {
    QString version;
    AddressRanges ranges;
    quint16 port = 80;
    QSet<QString> names;
};

std::optional<Resumed> readResumed(const QString &directory, const QString &id)
{
    const std::optional<RunJournal::Run> run = RunJournal::read(directory, id);
    if (!run || run->header.kind != QLatin1String("update")) {
        printError(QStringLiteral("ravikhub-cli update: no update run ") + printable(id) + QStringLiteral(" in ") + directory);
        return std::nullopt;
    }
    QSet<QString> succeeded;
    for (const RunJournal::Entry &entry : run->entries)
        if (entry.outcome == runStateName(MinerRunState::Succeeded))
            succeeded.insert(entry.address);
    Resumed resumed;
    resumed.version = run->header.target;
    std::vector<Ipv4Interval> addresses;
    std::optional<quint16> port;
    for (const QString &name : run->header.miners) {
        if (succeeded.contains(name))
            continue;
        const std::optional<Ipv4Endpoint> endpoint = parseIpv4Endpoint(name);
        if (!endpoint || (port && *port != endpoint->port)) {
            printError(QStringLiteral("ravikhub-cli update: run ") + printable(id) + QStringLiteral(" names a miner it cannot resume: ")
                       + printable(name));
            return std::nullopt;
        }
        port = endpoint->port;
        addresses.push_back({endpoint->address, endpoint->address});
        resumed.names.insert(name);
    }
    if (addresses.empty()) {
        printError(QStringLiteral("ravikhub-cli update: every miner of run ") + printable(id) + QStringLiteral(" succeeded"));
        return std::nullopt;
    }
    resumed.ranges = AddressRanges::fromIntervals(std::move(addresses));
    if (resumed.ranges.addressCount() > AddressRanges::kMaxAddresses) {
        printError(QStringLiteral("ravikhub-cli update: run ") + printable(id) + QStringLiteral(" names more than ")
                   + QString::number(AddressRanges::kMaxAddresses) + QStringLiteral(" miners"));
        return std::nullopt;
    }
    resumed.port = port.value_or(80);
    return resumed;
}

} // namespace

QCoro::Task<int> runUpdate(AppCore &core, QStringList arguments)
{
    const QString command = QStringLiteral("update");
    ArgumentError error;
    std::optional<UpdateArguments> parsed = readUpdateArguments(arguments, &error);
    if (!parsed) {
        reportArgumentError(command, error);
        co_return 2;
    }
    QString version = parsed->version;
    const QString format = parsed->format;
    const QString resume = parsed->resume;
    const std::optional<int> parallel = parsed->parallel;
    const RunOptions options = parsed->options;
    quint16 port = parsed->port;
    const Targets targets = parsed->targets;
    const Confirmation confirmation = parsed->confirmation;
    MinerManager &manager = core.minerManager();
    std::optional<AddressRanges> ranges;
    std::optional<Resumed> resumed;
    if (!resume.isEmpty()) {
        resumed = readResumed(manager.runsDirectory(), resume);
        if (!resumed)
            co_return 1;
        // Repeating the version next to the run's ID is accepted when it equals the journalled
        // one; a different one is refused, so that a single run never mixes two versions.
        if (!version.isEmpty() && version != resumed->version) {
            printError(QStringLiteral("ravikhub-cli update: run ") + resume + QStringLiteral(" installed ") + printable(resumed->version)
                       + QStringLiteral(", not ") + printable(version));
            co_return 2;
        }
        version = resumed->version;
        port = resumed->port;
        ranges = resumed->ranges;
    } else {
        ranges = resolveRanges(command, targets);
        if (!ranges)
            co_return 2;
    }
    // A run journalled without a version.
    if (version.isEmpty()) {
        // Checked after both branches, so it also catches a new update given without a version.
        // Only the first line of the usage text follows the error.
        printError(QStringLiteral("ravikhub-cli update: --install V is required"));
        printError(commandUsage(command).section(QLatin1Char('\n'), 0, 0));
        co_return 2;
    }
    const bool json = format == QLatin1String("json");

    // The password comes from the settings store only.
    const Settings &settings = core.settings();
    const QString password = settings.minerPassword();
    // A limit given on the command line wins over the stored setting.
    const int bound = parallel.value_or(settings.maxParallelUpdates());

    EventLog &log = core.eventLog();
    log.setEchoToStdout(false);
    manager.setScanPort(port);
    // With --format json, standard output holds the one JSON document and nothing else.
    const bool quiet = parsed->quiet;
    // Progress texts must end in a newline: the JSON case sends them to printError without their
    // last character. Quiet drops them altogether.
    const auto say = [json, quiet](const QString &text) {
        if (!quiet)
            json ? printError(text.chopped(1)) : printOut(text);
    };
    if (resumed)
        say(QStringLiteral("Resuming run ") + resume + QStringLiteral(": ") + QString::number(resumed->names.size())
            + QStringLiteral(" miner(s) that did not succeed.\n"));
    // The ranges are moved away here and must not be read afterwards.
    auto find = findTargets(manager, std::move(*ranges), targets, say, quiet);
    const std::optional<std::vector<MinerPtr>> found = co_await find;
    // The JSON document is still written when the search gives no result, so a reader of standard
    // output gets an empty array rather than nothing.
    if (!found) {
        if (json)
            printOut(QStringLiteral("[]\n"));
        co_return 1;
    }
    const std::vector<MinerPtr> miners = *found;
    // The catalogue answered for each model in the scan's refresh: a version none of them is
    // offered (and none runs) is said once, before any miner is logged in to.
    if (std::none_of(miners.cbegin(), miners.cend(), [&version](const MinerPtr &miner) {
            const QList<RavikUpdate> &updates = miner->updates();
            return miner->fwVersion() == version
                   || std::any_of(updates.cbegin(), updates.cend(), [&version](const RavikUpdate &update) { return update.version == version; });
        })) {
        // Gathers each offered version once, to show what could be asked for instead. The order is
        // that of text, not of version numbers: 10.0 comes before 9.0.
        QStringList offered;
        for (const MinerPtr &miner : miners)
            for (const RavikUpdate &update : miner->updates())
                if (!offered.contains(update.version))
                    offered << update.version;
        offered.sort();
        printError(QStringLiteral("ravikhub-cli update: version ") + printable(version) + QStringLiteral(" is offered for none of the ")
                   + QString::number(miners.size()) + QStringLiteral(" miner(s) found")
                   + (offered.isEmpty() ? QStringLiteral("; the catalogue offers them no version")
                                        : QStringLiteral("; offered: ") + visibleText(offered.join(QStringLiteral(", "))))
                   + QLatin1Char('.'));
        if (json)
            printOut(QStringLiteral("[]\n"));
        co_return 1;
    }
    const QString doing = QStringLiteral("install ") + printable(version) + QStringLiteral(" on");
    // A code returned here ends the command before anything is selected or installed; no value
    // means go ahead.
    if (const std::optional<int> code = decideRun(miners, doing, true, confirmation, json))
        co_return *code;
    manager.select(miners);
    // The number shown is held between 1 and the number of miners: a bound of 0 shows 1, and a
    // bound of 8 with 3 miners shows 3. The update itself receives the bound unchanged.
    say(QStringLiteral("Installing ") + printable(version) + QStringLiteral(" on ") + QString::number(miners.size())
        + QStringLiteral(" miner(s), ") + QString::number(qMin<qsizetype>(qMax(1, bound), qsizetype(miners.size())))
        + QStringLiteral(" at a time.\n"));

    std::optional<ProgressView> view;
    if (!json && !quiet)
        view.emplace(miners, ::isatty(STDOUT_FILENO) == 1, ProgressView::terminalSize(STDOUT_FILENO));
    // Receiver of the connections below. It is declared after view and so destroyed before it,
    // which ends the connections while the view their lambdas refer to still exists.
    QObject context;
    for (const MinerPtr &miner : miners)
        QObject::connect(miner.get(), &Miner::changed, &context, [&view, miner] {
            if (view)
                view->onChanged(miner);
        });
    // In place before the update starts, so the callback looks the update up when it is called
    // instead of holding one from now.
    RunInterrupts interrupts([&manager] { return manager.bulkUpdate(); });
    auto update = manager.updateSelection(password, version, bound, options);
    const BulkUpdateResult result = co_await update;
    QObject::disconnect(&context, nullptr, nullptr, nullptr);
    if (view)
        view->finish();

    printRunEnd(result, miners.size(), OutcomeWords{QStringLiteral("updated"), QStringLiteral("updated"), QStringLiteral("not updated: ")},
                json, quiet);
    // 130 is the shell's convention for a program ended by Ctrl-C, 128 plus signal number 2. It
    // takes precedence over the result, even when every miner succeeded.
    if (interrupts.wasInterrupted())
        co_return 130;
    co_return result.allSucceeded ? 0 : 1;
}

} // namespace ravikhub::cli
