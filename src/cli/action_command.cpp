/*
 * Carries out the `action` and `pools` commands. Both read their arguments, build a MinerAction
 * and pass it to runOnMiners, which scans, asks decideRun whether to go on, sends the action to
 * the miners found and turns the result into an exit status. `pools` first collects one password
 * per pool from standard input or the device it was given. The selection, the scan port and the
 * event log belong to the shared core, so the order in runOnMiners matters: port, scan, decision,
 * selection, run.
 */
#include "cli_command.h"
#include "progress_view.h"
#include "run_targets.h"
#include "silent_terminal.h"
#include "run_interrupts.h"
#include "run_report.h"
#include "secret_line.h"

#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_action.h"
#include "core/miner/miner_manager.h"
#include "core/settings/settings.h"

#include <QFile>

#include <cstdio>

#include <unistd.h>

namespace ravikhub::cli {

namespace {

/// The options both commands take.
using Common = MinerRunArguments;

/// Scans, selects the miners found that pass the filters and runs the action on them; the
/// exit status.
QCoro::Task<int> runOnMiners(AppCore &core, const QString &command, Common common, MinerAction action)
{
    const std::optional<AddressRanges> ranges = resolveRanges(command, common.targets);
    if (!ranges)
        co_return 2;
    // The miner password comes from the settings store only.
    const Settings &settings = core.settings();
    const QString password = settings.minerPassword();
    // The value of --parallel wins over the stored setting. qMax keeps at least one miner at a
    // time: a stored 0 becomes 1.
    const int bound = qMax(1, common.parallel.value_or(settings.maxParallelUpdates()));

    EventLog &log = core.eventLog();
    // Log lines on standard output would break into the progress display or the JSON document.
    log.setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    manager.setScanPort(common.port);
    // With --format json, standard output holds the one JSON document and nothing else.
    const bool json = common.format == QLatin1String("json");
    const bool quiet = common.quiet;
    // Expects text that ends in a newline. With JSON the text goes to standard error, and its last
    // character is cut off because printError is given lines without one.
    const auto say = [json, quiet](const QString &text) {
        if (!quiet)
            json ? printError(text.chopped(1)) : printOut(text);
    };
    auto find = findTargets(manager, *ranges, common.targets, say, quiet);
    const std::optional<std::vector<MinerPtr>> found = co_await find;
    if (!found) {
        // A reader of the JSON output still gets a valid document, an empty list, along with exit
        // status 1.
        if (json)
            printOut(QStringLiteral("[]\n"));
        co_return 1;
    }
    const std::vector<MinerPtr> miners = *found;
    // Taken now because `action` is moved into the run further down.
    const QString description = action.description();
    const QString doing = QStringLiteral("send \"") + description + QStringLiteral("\" to");
    // A value means the command ends here, before anything is selected or sent.
    if (const std::optional<int> code = decideRun(miners, doing, action.isDisruptive(), common.confirmation, json))
        co_return *code;
    // The number announced is the smaller of the limit and the miners found: a limit of 8 with 3
    // miners reads "3 at a time".
    manager.select(miners);
    say(QStringLiteral("Sending \"") + description + QStringLiteral("\" to ") + QString::number(miners.size())
        + QStringLiteral(" miner(s), ") + QString::number(qMin<qsizetype>(bound, qsizetype(miners.size())))
        + QStringLiteral(" at a time.\n"));

    // Stays empty for JSON and quiet runs, and the handlers below test for that. It is declared
    // before `context`, so the connections that refer to it are gone before it is destroyed.
    std::optional<ProgressView> view;
    if (!json && !quiet)
        view.emplace(miners, ::isatty(STDOUT_FILENO) == 1, ProgressView::terminalSize(STDOUT_FILENO));
    // The receiver of all the connections below, so that one disconnect call can end them
    // together.
    QObject context;
    for (const MinerPtr &miner : miners)
        QObject::connect(miner.get(), &Miner::changed, &context, [&view, miner] {
            if (view)
                view->onChanged(miner);
        });
    // Takes a function and not a run, because the run does not exist until the next line starts
    // it.
    RunInterrupts interrupts([&manager] { return manager.actionRun(); });
    auto run = manager.actOnSelection(std::move(action), password, bound, common.options);
    const MinerActionResult result = co_await run;
    // No change may reach the view once it has finished. This also releases the MinerPtr copy each
    // connection holds.
    QObject::disconnect(&context, nullptr, nullptr, nullptr);
    if (view)
        view->finish();

    printRunEnd(result, miners.size(), OutcomeWords{QStringLiteral("succeeded"), QStringLiteral("done"), QString()}, json, quiet);
    // Checked after the end of the run is printed and before its result counts: an interrupted
    // command returns 130, the shell's 128 + 2 for SIGINT, even when every miner reached had
    // succeeded.
    if (interrupts.wasInterrupted())
        co_return 130;
    co_return result.allSucceeded ? 0 : 1;
}

} // namespace

QCoro::Task<int> runAction(AppCore &core, QStringList arguments)
{
    const QString command = QStringLiteral("action");
    ArgumentError error;
    std::optional<ActionArguments> parsed = readActionArguments(arguments, &error);
    if (!parsed) {
        reportArgumentError(command, error);
        co_return 2;
    }
    QCoro::Task<int> run = runOnMiners(core, command, std::move(parsed->run), MinerAction::simple(parsed->kind));
    co_return co_await std::move(run);
}

// `passwords` is a device to read from; null means standard input, and only then can there be a
// terminal to prompt on.
QCoro::Task<int> runPools(AppCore &core, QStringList arguments, QIODevice *passwords)
{
    const QString command = QStringLiteral("pools");
    ArgumentError error;
    std::optional<PoolsArguments> parsed = readPoolsArguments(arguments, &error);
    if (!parsed) {
        reportArgumentError(command, error);
        co_return 2;
    }
    std::optional<Common> common = std::move(parsed->run);
    std::vector<PoolSetting> pools = std::move(parsed->pools);
    // One stream cannot give both the list of ranges and the passwords, so "--from -" is refused
    // unless the passwords come from another device.
    if (common->targets.fromFile == QLatin1String("-") && !passwords) {
        printError(QStringLiteral("ravikhub-cli pools: standard input holds the pool passwords: give --from a file"));
        co_return 2;
    }

    // A dry run sends nothing: no password is asked for.
    if (common->confirmation.dryRun) {
        // The pools go in with empty passwords.
        QCoro::Task<int> run = runOnMiners(core, command, std::move(*common), MinerAction::changePools(std::move(pools)));
        co_return co_await std::move(run);
    }

    // The pool passwords: one line each on standard input, in the order of the pools. On a
    // terminal each is asked for on standard error and typed unseen.
    QFile standardInput;
    const bool terminal = !passwords && ::isatty(STDIN_FILENO);
    if (!passwords) {
        if (!standardInput.open(STDIN_FILENO, QIODevice::ReadOnly)) {
            printError(QStringLiteral("ravikhub-cli pools: cannot read the pool passwords from standard input"));
            co_return 2;
        }
        passwords = &standardInput;
    }
    constexpr qint64 kLongestPassword = 1024;
    // Silent before the first prompt shows: nothing typed after it is ever echoed.
    std::optional<SilentTerminal> silent;
    if (terminal)
        silent.emplace(STDIN_FILENO);
    for (size_t i = 0; i < pools.size(); ++i) {
        bool tooLong = false;
        std::optional<QByteArray> line;
        if (silent && silent->isSilent()) {
            const QByteArray prompt = (QStringLiteral("Password for pool ") + QString::number(i + 1) + QStringLiteral(" (")
                                       + printable(pools[i].url) + QStringLiteral("): "))
                                          .toUtf8();
            std::fwrite(prompt.constData(), 1, size_t(prompt.size()), stderr);
            std::fflush(stderr);
            QByteArray typed;
            switch (silent->readLine(typed, kLongestPassword, &tooLong)) {
            case SilentTerminal::LineEnd::Interrupted:
                printError(QStringLiteral("Interrupted: nothing was sent."));
                co_return 130;
            case SilentTerminal::LineEnd::Entered:
                line = std::move(typed);
                break;
            // Leaves `line` empty, which the check below reports as a missing password.
            case SilentTerminal::LineEnd::EndOfInput:
                break;
            }
        } else {
            line = readSecretLine(*passwords, kLongestPassword, &tooLong);
        }
        // `i` is also the number of lines read so far: with three pools and a single line, the
        // second pass stops and reports that 3 are needed and 1 was held.
        if (!line) {
            printError(terminal ? QStringLiteral("ravikhub-cli pools: no password was given for pool ") + QString::number(i + 1)
                                : QStringLiteral("ravikhub-cli pools: standard input must hold a password line for each --pool (")
                                      + QString::number(pools.size()) + QStringLiteral("), it held ") + QString::number(i));
            co_return 2;
        }
        // An overlong password is refused rather than cut short. The message names the pool and
        // the limit, not what was typed.
        if (tooLong) {
            printError(QStringLiteral("ravikhub-cli pools: the password of pool ") + QString::number(i + 1) + QStringLiteral(" is longer than ")
                       + QString::number(kLongestPassword) + QStringLiteral(" bytes"));
            co_return 2;
        }
        pools[i].password = QString::fromUtf8(*line);
    }
    // Ends the silence here and not at the end of the function, so that it does not last through
    // the run.
    silent.reset();
    QCoro::Task<int> run = runOnMiners(core, command, std::move(*common), MinerAction::changePools(std::move(pools)));
    co_return co_await std::move(run);
}

} // namespace ravikhub::cli
