#include "cli_command.h"
#include "progress_view.h"
#include "silent_terminal.h"
#include "run_interrupts.h"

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

/// The options both commands take; the rest is left in `positional`.
struct Common {
    std::optional<int> parallel;
    quint16 port = 80;
    QStringList positional;
    QStringList pools; ///< pools: the values of --pool, in order
    RunOptions options;
};

std::optional<Common> readCommon(const QString &command, const QStringList &arguments)
{
    Common common;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        bool bad = false;
        if (readRunOption(command, arguments, &i, &common.options, false, &bad)) {
            if (bad)
                return std::nullopt;
        } else if (arg == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            const int n = arguments[++i].toInt(&ok);
            if (!ok || n < 1) {
                printError(QStringLiteral("ravikhub-cli ") + command + QStringLiteral(": --parallel takes a number of 1 or more"));
                return std::nullopt;
            }
            common.parallel = n;
        } else if (arg == QLatin1String("--port") && hasValue) {
            if (!readPortOption(command, arguments[++i], &common.port))
                return std::nullopt;
        } else if (arg == QLatin1String("--pool") && hasValue && command == QLatin1String("pools")) {
            common.pools << arguments[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            printError(QStringLiteral("ravikhub-cli ") + command + QStringLiteral(": unknown option or missing value: ") + printable(arg));
            return std::nullopt;
        } else {
            common.positional << arg;
        }
    }
    return common;
}

/// Scans, selects every miner found and runs the action on them; the exit status.
QCoro::Task<int> runOnMiners(AppCore &core, AddressRanges ranges, Common common, MinerAction action)
{
    // The miner password comes from the settings store only.
    const Settings &settings = core.settings();
    const QString password = settings.minerPassword();
    const int bound = qMax(1, common.parallel.value_or(settings.maxParallelUpdates()));

    EventLog &log = core.eventLog();
    log.setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    manager.setScanPort(common.port);
    printOut(QStringLiteral("Scanning ") + QString::number(ranges.addressCount()) + QStringLiteral(" address(es)...\n"));
    auto scan = scanAndRefresh(manager, std::move(ranges));
    const auto found = co_await scan;
    if (!found)
        co_return 1;
    const std::vector<MinerPtr> miners = *found;
    if (miners.empty()) {
        printError(QStringLiteral("No miners found."));
        co_return 1;
    }
    manager.selectAll();
    const QString description = action.description();
    printOut(QStringLiteral("Sending \"") + description + QStringLiteral("\" to ") + QString::number(miners.size())
             + QStringLiteral(" miner(s), ") + QString::number(bound) + QStringLiteral(" at a time.\n"));

    ProgressView view(miners, ::isatty(STDOUT_FILENO) == 1);
    QObject context;
    for (const MinerPtr &miner : miners)
        QObject::connect(miner.get(), &Miner::changed, &context, [&view, miner] { view.onChanged(miner); });
    RunInterrupts interrupts([&manager] { return manager.actionRun(); });
    auto run = manager.actOnSelection(std::move(action), password, bound, common.options);
    const MinerActionResult result = co_await run;
    QObject::disconnect(&context, nullptr, nullptr, nullptr);
    view.finish();

    if (result.wrongPasswordMessage)
        printError(visibleText(*result.wrongPasswordMessage));
    for (const MinerRunOutcome &outcome : result.outcomes)
        if (!outcome.succeeded())
            printOut(visibleText(outcome.miner->name()) + QStringLiteral("  ") + (outcome.state == MinerRunState::Failed ? QStringLiteral("failed: ") : QString())
                     + visibleText(outcome.reason) + QLatin1Char('\n'));
    printOut(QString::number(result.count(MinerRunState::Succeeded)) + QStringLiteral(" of ") + QString::number(miners.size())
             + QStringLiteral(" miner(s) done.\n"));
    printOut(runSummaryLine(result) + QLatin1Char('\n'));
    if (interrupts.wasInterrupted())
        co_return 130;
    co_return result.allSucceeded ? 0 : 1;
}

/// One line of `input` without its line end; none at the input's end. A line longer than
/// `limit` bytes is cut there, and `tooLong` set.
std::optional<QByteArray> readSecretLine(QIODevice &input, qint64 limit, bool *tooLong)
{
    QByteArray line = input.readLine(limit + 3);
    if (line.isEmpty())
        return std::nullopt;
    if (line.endsWith('\n'))
        line.chop(1);
    if (line.endsWith('\r'))
        line.chop(1);
    *tooLong = line.size() > limit;
    return line;
}

} // namespace

QCoro::Task<int> runAction(AppCore &core, QStringList arguments)
{
    const QString command = QStringLiteral("action");
    std::optional<Common> common = readCommon(command, arguments);
    if (!common)
        co_return 2;
    const QString word = common->positional.isEmpty() ? QString() : common->positional.takeLast();
    const std::optional<MinerActionKind> kind = MinerAction::simpleKindOf(word);
    if (!kind) {
        printError(QStringLiteral("ravikhub-cli action: the last argument must be restart, pause, resume, start, reboot or locate")
                   + (word.isEmpty() ? QString() : QStringLiteral(", not ") + printable(word)));
        printError(commandUsage(command).section(QLatin1Char('\n'), 0, 0));
        co_return 2;
    }
    std::optional<AddressRanges> ranges = readRanges(command, common->positional);
    if (!ranges)
        co_return 2;
    QCoro::Task<int> run = runOnMiners(core, std::move(*ranges), std::move(*common), MinerAction::simple(*kind));
    co_return co_await std::move(run);
}

QCoro::Task<int> runPools(AppCore &core, QStringList arguments, QIODevice *passwords)
{
    const QString command = QStringLiteral("pools");
    std::optional<Common> common = readCommon(command, arguments);
    if (!common)
        co_return 2;
    if (common->pools.isEmpty() || common->pools.size() > qsizetype(MinerAction::kMaxPools)) {
        printError(QStringLiteral("ravikhub-cli pools: give one to three --pool URL,USER"));
        printError(commandUsage(command).section(QLatin1Char('\n'), 0, 0));
        co_return 2;
    }
    std::vector<PoolSetting> pools;
    for (const QString &pool : std::as_const(common->pools)) {
        const qsizetype comma = pool.indexOf(QLatin1Char(','));
        if (comma <= 0) {
            printError(QStringLiteral("ravikhub-cli pools: --pool takes URL,USER, not ") + printable(pool));
            co_return 2;
        }
        pools.push_back(PoolSetting{pool.left(comma), pool.mid(comma + 1), QString()});
    }
    std::optional<AddressRanges> ranges = readRanges(command, common->positional);
    if (!ranges)
        co_return 2;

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
            case SilentTerminal::LineEnd::EndOfInput:
                break;
            }
        } else {
            line = readSecretLine(*passwords, kLongestPassword, &tooLong);
        }
        if (!line) {
            printError(terminal ? QStringLiteral("ravikhub-cli pools: no password was given for pool ") + QString::number(i + 1)
                                : QStringLiteral("ravikhub-cli pools: standard input must hold a password line for each --pool (")
                                      + QString::number(pools.size()) + QStringLiteral("), it held ") + QString::number(i));
            co_return 2;
        }
        if (tooLong) {
            printError(QStringLiteral("ravikhub-cli pools: the password of pool ") + QString::number(i + 1) + QStringLiteral(" is longer than ")
                       + QString::number(kLongestPassword) + QStringLiteral(" bytes"));
            co_return 2;
        }
        pools[i].password = QString::fromUtf8(*line);
    }
    silent.reset();
    QCoro::Task<int> run = runOnMiners(core, std::move(*ranges), std::move(*common), MinerAction::changePools(std::move(pools)));
    co_return co_await std::move(run);
}

} // namespace ravikhub::cli
