#include "cli_command.h"

#include "core/async/failure.h"
#include "core/log/event_log.h"
#include "core/miner/miner_export.h"
#include "core/miner/miner_manager.h"

#include <QCoroSignal>
#include <QHostAddress>

#include <cstdio>

namespace ravikhub::cli {

void printError(const QString &text)
{
    const QByteArray bytes = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
}

void printOut(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
    std::fflush(stdout);
}

bool readPortOption(const QString &command, const QString &value, quint16 *port)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok || number == 0 || number > 65535) {
        printError(QStringLiteral("ravikhub-cli %1: --port takes a port number from 1 to 65535").arg(command));
        return false;
    }
    *port = quint16(number);
    return true;
}

namespace {

QString formatTable(const std::vector<MinerPtr> &miners)
{
    QList<QStringList> rows{minerExportColumns()};
    for (const MinerPtr &miner : miners)
        rows << minerExportRow(*miner);
    QList<qsizetype> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (qsizetype i = 0; i < row.size(); ++i)
            widths[i] = qMax(widths[i], row[i].size());
    QString out;
    for (const QStringList &row : rows) {
        QStringList cells;
        for (qsizetype i = 0; i < row.size(); ++i)
            cells << (i + 1 < row.size() ? row[i].leftJustified(widths[i]) : row[i]);
        out += cells.join(QStringLiteral("  ")).trimmed() + QLatin1Char('\n');
    }
    return out;
}

QCoro::Task<void> waitForFirstRefresh(MinerPtr miner)
{
    if (miner->completedRefreshes() == 0)
        co_await qCoro(miner.get(), &MinerRavikOS::refreshFinished);
}

} // namespace

QCoro::Task<std::optional<std::vector<MinerPtr>>> scanAndRefresh(MinerManager &manager, QHostAddress first,
                                                                 QHostAddress last)
{
    try {
        co_await manager.findMiners(MinerScanRange::fromInterval(first, last));
    } catch (...) {
        printError(QStringLiteral("Network scan failed: ") + failureText(std::current_exception()));
        co_return std::nullopt;
    }
    std::vector<MinerPtr> miners = manager.miners();
    for (const MinerPtr &miner : miners)
        co_await waitForFirstRefresh(miner);
    co_return miners;
}

QCoro::Task<int> runScan(AppCore &core, QStringList arguments)
{
    QString format = QStringLiteral("table");
    quint16 port = 80;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--format") && i + 1 < arguments.size()) {
            format = arguments[++i];
        } else if (arg == QLatin1String("--port") && i + 1 < arguments.size()) {
            if (!readPortOption(QStringLiteral("scan"), arguments[++i], &port))
                co_return 2;
        } else if (arg.startsWith(QLatin1String("--"))) {
            printError(QStringLiteral("ravikhub-cli scan: unknown option %1").arg(arg));
            co_return 2;
        } else {
            positional << arg;
        }
    }
    if (positional.size() != 2) {
        printError(QStringLiteral("usage: ravikhub-cli scan FIRST LAST [--format table|json|csv]"));
        co_return 2;
    }
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv")) {
        printError(QStringLiteral("ravikhub-cli scan: unknown format %1 (table, json or csv)").arg(format));
        co_return 2;
    }
    const QHostAddress first(positional[0]);
    const QHostAddress last(positional[1]);
    for (const auto &[text, address] : {std::pair{positional[0], first}, std::pair{positional[1], last}}) {
        if (address.protocol() != QAbstractSocket::IPv4Protocol) {
            printError(QStringLiteral("ravikhub-cli scan: %1 is not an IPv4 address").arg(text));
            co_return 2;
        }
    }

    // Records go to the event log only; the command's output is the list.
    core.eventLog().setEchoToStdout(false);
    MinerManager &manager = core.minerManager();
    manager.setScanPort(port);
    const auto found = co_await scanAndRefresh(manager, first, last);
    if (!found)
        co_return 1;
    const std::vector<MinerPtr> &miners = *found;

    if (format == QLatin1String("json"))
        printOut(QString::fromUtf8(toCompactJson(minersToJson(miners))) + QLatin1Char('\n'));
    else if (format == QLatin1String("csv"))
        printOut(minersToCsv(miners));
    else
        printOut(formatTable(miners));
    co_return 0;
}

} // namespace ravikhub::cli
