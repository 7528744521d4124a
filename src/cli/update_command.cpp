#include "cli_command.h"
#include "progress_view.h"

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/miner/miner_manager.h"
#include "core/settings/settings.h"

#include <QCoroSignal>
#include <QHash>
#include <QSet>
#include <QHostAddress>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace ravikhub::cli {

QCoro::Task<int> runUpdate(AppCore &core, QStringList arguments)
{
    QString version;
    QString format = QStringLiteral("text");
    std::optional<int> parallel;
    quint16 port = 80;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        if (arg == QLatin1String("--version") && hasValue) {
            version = arguments[++i];
        } else if (arg == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            const int n = arguments[++i].toInt(&ok);
            if (!ok || n < 1) {
                printError(QStringLiteral("ravikhub-cli update: --parallel takes a number of 1 or more"));
                co_return 2;
            }
            parallel = n;
        } else if (arg == QLatin1String("--port") && hasValue) {
            if (!readPortOption(QStringLiteral("update"), arguments[++i], &port))
                co_return 2;
        } else if (arg == QLatin1String("--format") && hasValue) {
            format = arguments[++i];
            if (format != QLatin1String("text") && format != QLatin1String("json")) {
                printError(QStringLiteral("ravikhub-cli update: unknown format ") + printable(format) + QStringLiteral(" (text or json)"));
                co_return 2;
            }
        } else if (arg.startsWith(QLatin1String("--"))) {
            printError(QStringLiteral("ravikhub-cli update: unknown option or missing value: ") + printable(arg));
            co_return 2;
        } else {
            positional << arg;
        }
    }
    std::optional<AddressRanges> ranges = readRanges(QStringLiteral("update"), positional);
    if (!ranges)
        co_return 2;
    if (version.isEmpty()) {
        printError(QStringLiteral("ravikhub-cli update: --version V is required"));
        printError(commandUsage(QStringLiteral("update")).section(QLatin1Char('\n'), 0, 0));
        co_return 2;
    }
    const bool json = format == QLatin1String("json");

    // The password comes from the settings store only.
    const Settings &settings = core.settings();
    const QString password = settings.minerPassword();
    const int bound = parallel.value_or(settings.maxParallelUpdates());

    EventLog &log = core.eventLog();
    log.setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    manager.setScanPort(port);
    // With --format json, standard output holds the one JSON document and nothing else.
    const auto say = [json](const QString &text) { json ? printError(text.chopped(1)) : printOut(text); };
    say(QStringLiteral("Scanning ") + QString::number(ranges->addressCount()) + QStringLiteral(" address(es)...\n"));
    auto scan = scanAndRefresh(manager, std::move(*ranges));
    const auto found = co_await scan;
    if (!found)
        co_return 1;
    const std::vector<MinerPtr> miners = *found;
    if (miners.empty()) {
        printError(QStringLiteral("No miners found."));
        if (json)
            printOut(QStringLiteral("[]\n"));
        co_return 1;
    }
    manager.selectAll();
    say(QStringLiteral("Installing ") + printable(version) + QStringLiteral(" on ") + QString::number(miners.size())
        + QStringLiteral(" miner(s), ") + QString::number(qMax(1, bound)) + QStringLiteral(" at a time.\n"));

    const quint64 firstRecord = log.records().empty() ? 0 : log.records().back().sequence;
    std::optional<ProgressView> view;
    if (!json)
        view.emplace(miners, ::isatty(STDOUT_FILENO) == 1);
    QObject context;
    for (const MinerPtr &miner : miners)
        QObject::connect(miner.get(), &Miner::changed, &context, [&view, miner] {
            if (view)
                view->onChanged(miner);
        });
    auto update = manager.updateSelection(password, version, bound);
    const BulkUpdateResult result = co_await update;
    QObject::disconnect(&context, nullptr, nullptr, nullptr);
    if (view)
        view->finish();

    // The reasons, as the event log has them (tokens and passwords never appear there).
    for (const LogRecord &record : log.records())
        if (record.sequence > firstRecord && record.kind == LogRecord::Kind::Error)
            printError(visibleText(record.text));
    int updated = 0;
    for (const MinerPtr &miner : miners)
        updated += miner->status().hasSuccess && !miner->status().hasError;
    if (result.wrongPasswordMessage)
        printError(visibleText(*result.wrongPasswordMessage));
    // Every miner left as it was is named with its reason, skipped ones included (a miner
    // without an update of the version records its reason as info, not as an error).
    if (!json) {
        for (const BulkUpdateResult::Outcome &outcome : result.outcomes)
            if (!outcome.updated)
                printOut(visibleText(outcome.miner->name()) + QStringLiteral("  not updated: ") + visibleText(outcome.reason)
                         + QLatin1Char('\n'));
    }
    say(QString::number(updated) + QStringLiteral(" of ") + QString::number(miners.size())
        + QStringLiteral(" miner(s) updated.\n"));
    if (json) {
        Json list = Json::array();
        for (const BulkUpdateResult::Outcome &outcome : result.outcomes) {
            Json entry = Json::object();
            entry["address"] = outcome.miner->name().toStdString();
            entry["outcome"] = outcome.updated ? "updated" : "failed";
            entry["reason"] = outcome.updated ? Json(nullptr) : Json(outcome.reason.toStdString());
            list.push_back(std::move(entry));
        }
        printOut(toTerminalJson(list) + QLatin1Char('\n'));
    }
    co_return result.allSucceeded ? 0 : 1;
}

} // namespace ravikhub::cli
