#include "command_arguments.h"

#include "core/log/visible_text.h"
#include "core/miner/run_journal.h"
#include "core/monitor/monitored_list.h"

namespace ravikhub::cli {

namespace {

using Usage = ArgumentError::Usage;

std::nullopt_t fail(ArgumentError *error, const QString &message, Usage usage = Usage::none)
{
    if (error)
        *error = ArgumentError{message, usage};
    return std::nullopt;
}

QString prefix(const QString &command)
{
    return QStringLiteral("ravikhub-cli ") + command + QStringLiteral(": ");
}

std::optional<quint16> readPort(const QString &command, const QString &value, ArgumentError *error)
{
    bool ok = false;
    const uint number = value.toUInt(&ok);
    if (!ok || number == 0 || number > 65535)
        return fail(error, QStringLiteral("ravikhub-cli %1: --port takes a port number from 1 to 65535").arg(command));
    return quint16(number);
}

std::optional<AddressRanges> readRanges(const QString &command, const QStringList &arguments, ArgumentError *error)
{
    QString why;
    std::optional<AddressRanges> ranges = AddressRanges::parse(arguments, &why);
    if (!ranges)
        return fail(error, prefix(command) + why, Usage::usage);
    return ranges;
}

// A staged run's option at `arguments[*i]`: --canary N, --max-failures K|P%, and --force when
// `withForce`. True when it was one (`*i` then past its value); `*bad` holds why its value is
// wrong.
bool readRunOption(const QString &command, const QStringList &arguments, qsizetype *i, RunOptions *options,
                   bool withForce, QString *bad)
{
    const QString &arg = arguments[*i];
    const bool hasValue = *i + 1 < arguments.size();
    if (withForce && arg == QLatin1String("--force")) {
        options->force = true;
        return true;
    }
    if (arg == QLatin1String("--canary") && hasValue) {
        bool ok = false;
        const int n = arguments[++*i].toInt(&ok);
        if (!ok || n < 1)
            *bad = prefix(command) + QStringLiteral("--canary takes a number of 1 or more");
        options->stages.canary = n;
        return true;
    }
    if (arg == QLatin1String("--max-failures") && hasValue) {
        if (!options->stages.readMaxFailures(arguments[++*i]))
            *bad = prefix(command)
                   + QStringLiteral("--max-failures takes a count of 1 or more (K) or a share from 1% to 100% (P%)");
        return true;
    }
    return false;
}

// The options `action` and `pools` share, the values of --pool (pools only), and the rest.
struct Common {
    MinerRunArguments run;
    QStringList positional;
    QStringList pools;
};

std::optional<Common> readCommon(const QString &command, const QStringList &arguments, ArgumentError *error)
{
    Common common;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        QString bad;
        if (readRunOption(command, arguments, &i, &common.run.options, false, &bad)) {
            if (!bad.isEmpty())
                return fail(error, bad);
        } else if (arg == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            const int n = arguments[++i].toInt(&ok);
            if (!ok || n < 1)
                return fail(error, prefix(command) + QStringLiteral("--parallel takes a number of 1 or more"));
            common.run.parallel = n;
        } else if (arg == QLatin1String("--port") && hasValue) {
            const std::optional<quint16> port = readPort(command, arguments[++i], error);
            if (!port)
                return std::nullopt;
            common.run.port = *port;
        } else if (arg == QLatin1String("--pool") && hasValue && command == QLatin1String("pools")) {
            common.pools << arguments[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            return fail(error, prefix(command) + QStringLiteral("unknown option or missing value: ") + printable(arg));
        } else {
            common.positional << arg;
        }
    }
    return common;
}

} // namespace

std::optional<ScanArguments> readScanArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("scan");
    QString format = QStringLiteral("table");
    quint16 port = 80;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--format") && i + 1 < arguments.size()) {
            format = arguments[++i];
        } else if (arg == QLatin1String("--port") && i + 1 < arguments.size()) {
            const std::optional<quint16> value = readPort(command, arguments[++i], error);
            if (!value)
                return std::nullopt;
            port = *value;
        } else if (arg.startsWith(QLatin1String("--"))) {
            return fail(error, QStringLiteral("ravikhub-cli scan: unknown option ") + printable(arg));
        } else {
            positional << arg;
        }
    }
    if (format != QLatin1String("table") && format != QLatin1String("json") && format != QLatin1String("csv"))
        return fail(error, QStringLiteral("ravikhub-cli scan: unknown format ") + printable(format) + QStringLiteral(" (table, json or csv)"));
    std::optional<AddressRanges> ranges = readRanges(command, positional, error);
    if (!ranges)
        return std::nullopt;
    return ScanArguments{format, port, std::move(*ranges)};
}

std::optional<UpdateArguments> readUpdateArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("update");
    UpdateArguments update;
    update.format = QStringLiteral("text");
    bool portGiven = false;
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        const bool hasValue = i + 1 < arguments.size();
        QString bad;
        if (readRunOption(command, arguments, &i, &update.options, true, &bad)) {
            if (!bad.isEmpty())
                return fail(error, bad);
        } else if (arg == QLatin1String("--version") && hasValue) {
            update.version = arguments[++i];
        } else if (arg == QLatin1String("--resume") && hasValue) {
            update.resume = arguments[++i];
            if (!RunJournal::isValidId(update.resume))
                return fail(error, QStringLiteral("ravikhub-cli update: --resume takes the ID of a run (ravikhub-cli runs list), not ")
                                       + printable(update.resume));
        } else if (arg == QLatin1String("--parallel") && hasValue) {
            bool ok = false;
            const int n = arguments[++i].toInt(&ok);
            if (!ok || n < 1)
                return fail(error, QStringLiteral("ravikhub-cli update: --parallel takes a number of 1 or more"));
            update.parallel = n;
        } else if (arg == QLatin1String("--port") && hasValue) {
            const std::optional<quint16> port = readPort(command, arguments[++i], error);
            if (!port)
                return std::nullopt;
            update.port = *port;
            portGiven = true;
        } else if (arg == QLatin1String("--format") && hasValue) {
            update.format = arguments[++i];
            if (update.format != QLatin1String("text") && update.format != QLatin1String("json"))
                return fail(error, QStringLiteral("ravikhub-cli update: unknown format ") + printable(update.format)
                                       + QStringLiteral(" (text or json)"));
        } else if (arg.startsWith(QLatin1String("--"))) {
            return fail(error, QStringLiteral("ravikhub-cli update: unknown option or missing value: ") + printable(arg));
        } else {
            positional << arg;
        }
    }
    if (!update.resume.isEmpty()) {
        if (!positional.isEmpty() || portGiven || update.options.force)
            return fail(error, QStringLiteral("ravikhub-cli update: --resume takes its miners, port and version from the run; "
                                              "give no ranges, --port or --force with it"));
        return update;
    }
    update.ranges = readRanges(command, positional, error);
    if (!update.ranges)
        return std::nullopt;
    if (update.version.isEmpty())
        return fail(error, QStringLiteral("ravikhub-cli update: --version V is required"), Usage::firstLine);
    return update;
}

std::optional<ActionArguments> readActionArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("action");
    std::optional<Common> common = readCommon(command, arguments, error);
    if (!common)
        return std::nullopt;
    const QString word = common->positional.isEmpty() ? QString() : common->positional.takeLast();
    const std::optional<MinerActionKind> kind = MinerAction::simpleKindOf(word);
    if (!kind)
        return fail(error,
                    QStringLiteral("ravikhub-cli action: the last argument must be restart, pause, resume, start, reboot or locate")
                        + (word.isEmpty() ? QString() : QStringLiteral(", not ") + printable(word)),
                    Usage::firstLine);
    std::optional<AddressRanges> ranges = readRanges(command, common->positional, error);
    if (!ranges)
        return std::nullopt;
    return ActionArguments{common->run, *kind, std::move(*ranges)};
}

std::optional<PoolsArguments> readPoolsArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("pools");
    std::optional<Common> common = readCommon(command, arguments, error);
    if (!common)
        return std::nullopt;
    if (common->pools.isEmpty() || common->pools.size() > qsizetype(MinerAction::kMaxPools))
        return fail(error, QStringLiteral("ravikhub-cli pools: give one to three --pool URL,USER"), Usage::firstLine);
    std::vector<PoolSetting> pools;
    for (const QString &pool : std::as_const(common->pools)) {
        const qsizetype comma = pool.indexOf(QLatin1Char(','));
        if (comma <= 0)
            return fail(error, QStringLiteral("ravikhub-cli pools: --pool takes URL,USER, not ") + printable(pool));
        pools.push_back(PoolSetting{pool.left(comma), pool.mid(comma + 1), QString()});
    }
    std::optional<AddressRanges> ranges = readRanges(command, common->positional, error);
    if (!ranges)
        return std::nullopt;
    return PoolsArguments{common->run, std::move(pools), std::move(*ranges)};
}

std::optional<RunsArguments> readRunsArguments(const QStringList &arguments, ArgumentError *error)
{
    QString format = QStringLiteral("text");
    QStringList positional;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        if (arg == QLatin1String("--format") && i + 1 < arguments.size()) {
            format = arguments[++i];
        } else if (arg.startsWith(QLatin1String("--"))) {
            return fail(error, QStringLiteral("ravikhub-cli runs: unknown option or missing value: ") + printable(arg));
        } else {
            positional << arg;
        }
    }
    const bool list = positional == QStringList{QStringLiteral("list")};
    const bool show = positional.size() == 2 && positional.first() == QLatin1String("show");
    if ((!list && !show) || (format != QLatin1String("text") && format != QLatin1String("json")))
        return fail(error, QString(), Usage::firstLine);
    return RunsArguments{format, show ? std::optional<QString>(positional[1]) : std::nullopt};
}

std::optional<DevicesArguments> readDevicesArguments(const QStringList &arguments, ArgumentError *error)
{
    const QString command = QStringLiteral("ravikhub-cli devices: ");
    const QString action = arguments.value(0);
    const QStringList addresses = arguments.mid(1);
    const bool isChange = action == QLatin1String("add") || action == QLatin1String("remove");
    if (!isChange && action != QLatin1String("list"))
        return fail(error,
                    action.isEmpty() ? command + QStringLiteral("no action given")
                                     : command + QStringLiteral("unknown action ") + printable(action),
                    Usage::help);
    if (isChange == addresses.isEmpty())
        return fail(error,
                    command + (isChange ? action + QStringLiteral(" needs at least one address") : QStringLiteral("list takes no arguments")),
                    Usage::help);
    // Every address is checked before anything is changed.
    for (const QString &address : addresses)
        if (!isMonitoredAddress(address))
            return fail(error, command + printable(address) + QStringLiteral(" is not a miner address (A.B.C.D or A.B.C.D:PORT)"));
    return DevicesArguments{action, addresses};
}

std::optional<QStringList> readMonitorArguments(const QStringList &arguments, ArgumentError *error)
{
    for (const QString &argument : arguments)
        if (argument.startsWith(QLatin1Char('-')))
            return fail(error, QStringLiteral("ravikhub-cli monitor: unknown option ") + printable(argument));
    // The addresses the scan would find, each miner once: an argument naming a host is never
    // looked up.
    for (const QString &argument : arguments)
        if (!isMonitoredAddress(argument))
            return fail(error, QStringLiteral("ravikhub-cli monitor: ") + printable(argument)
                                   + QStringLiteral(" is not a miner address (A.B.C.D or A.B.C.D:PORT)"));
    return checkMonitoredList(arguments).addresses;
}

bool wantsHelp(const QStringList &arguments)
{
    return arguments.contains(QLatin1String("--help")) || arguments.contains(QLatin1String("-h"));
}

QString printable(const QString &text)
{
    constexpr qsizetype kShown = 64;
    const QString visible = visibleText(QStringView(text).left(kShown));
    QString out;
    for (qsizetype i = 0; i < visible.size(); ++i) {
        // visibleText has escaped every lone surrogate: what is left pairs up.
        const bool pair = visible[i].isHighSurrogate() && i + 1 < visible.size() && visible[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(visible[i], visible[i + 1]) : visible[i].unicode();
        // Format characters (bidirectional overrides among them, and the invisible tags past
        // the first plane) could make an echoed argument read differently from what was typed.
        if (QChar::category(c) == QChar::Other_Format)
            out += c > 0xffff ? QStringLiteral("\\U") + QString::number(uint(c), 16).rightJustified(8, QLatin1Char('0'))
                              : QStringLiteral("\\u") + QString::number(uint(c), 16).rightJustified(4, QLatin1Char('0'));
        else
            out += QStringView(visible).mid(i, pair ? 2 : 1);
        if (pair)
            ++i;
    }
    return text.size() > kShown ? out + QStringLiteral("...") : out;
}

} // namespace ravikhub::cli
