// ravikhub-cli's command lines, read as each command reads its arguments before it runs
// anything. The input is split into arguments at NUL or newline; the first names the command,
// as on the real command line. What a command accepts must hold together, and what it prints
// for a wrong one must never carry a control or format character from the arguments to the
// terminal.

#include "command_arguments.h"
#include "fuzz_arguments.h"

#include "core/miner/run_journal.h"
#include "core/monitor/monitored_list.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

using namespace ravikhub;
using namespace ravikhub::cli;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

// Read by characters, not UTF-16 units: a format character past the first plane (the
// invisible tags) is a surrogate pair.
bool showsSafely(const QString &text)
{
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f) || QChar::category(c) == QChar::Other_Format)
            return false;
    }
    return true;
}

void checkError(const ArgumentError &error)
{
    check(!error.message.isEmpty() || error.usage != ArgumentError::Usage::none);
    check(showsSafely(error.message));
}

void checkRun(const MinerRunArguments &run)
{
    check(!run.parallel || *run.parallel >= 1);
    check(run.port >= 1);
    check(run.options.stages.canary >= 0);
}

// The ranges typed parse, or there are none and a file names them.
void checkTargets(const Targets &targets)
{
    if (targets.ranges.isEmpty()) {
        check(!targets.fromFile.isEmpty());
        return;
    }
    const std::optional<AddressRanges> ranges = AddressRanges::parse(targets.ranges, nullptr);
    check(ranges && !ranges->intervals().empty() && ranges->addressCount() <= AddressRanges::kMaxAddresses);
}

template <typename Parsed, typename Accept>
void read(const QStringList &arguments, std::optional<Parsed> (*reader)(const QStringList &, ArgumentError *), Accept accept)
{
    ArgumentError error;
    const std::optional<Parsed> parsed = reader(arguments, &error);
    if (parsed)
        accept(*parsed);
    else
        checkError(error);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments = fuzzArguments(data, size);
    for (const QString &argument : std::as_const(arguments)) {
        const QString shown = printable(argument);
        check(showsSafely(shown));
        check(shown.size() <= 64 * 10 + 3);
    }

    // A --from file's lines: each one a range that parses alone, or the error names its line.
    {
        QString why;
        const std::optional<QStringList> lines =
            readRangeLines(QByteArray::fromRawData(reinterpret_cast<const char *>(data), qsizetype(size)), &why);
        if (lines) {
            check(!lines->isEmpty());
            for (const QString &line : *lines)
                check(AddressRanges::parse({line}, nullptr).has_value());
        } else {
            check(showsSafely(why));
        }
    }

    const QString command = arguments.takeFirst();
    (void)wantsHelp(arguments);
    if (command == QLatin1String("scan")) {
        read(arguments, readScanArguments, [](const ScanArguments &scan) {
            check(scan.format == QLatin1String("table") || scan.format == QLatin1String("json") || scan.format == QLatin1String("csv"));
            check(scan.port >= 1);
            checkTargets(scan.targets);
        });
    } else if (command == QLatin1String("update")) {
        read(arguments, readUpdateArguments, [](const UpdateArguments &update) {
            check(update.format == QLatin1String("text") || update.format == QLatin1String("json"));
            check(!update.parallel || *update.parallel >= 1);
            check(update.port >= 1);
            if (!update.resume.isEmpty()) {
                // The run names the miners and their port: nothing on the line may contradict it.
                check(RunJournal::isValidId(update.resume) && update.targets.ranges.isEmpty() && update.targets.fromFile.isEmpty()
                      && update.port == 80 && !update.options.force);
            } else {
                check(!update.version.isEmpty());
                checkTargets(update.targets);
            }
        });
    } else if (command == QLatin1String("action")) {
        read(arguments, readActionArguments, [](const ActionArguments &action) {
            checkRun(action.run);
            check(!action.run.options.force);
            check(MinerAction::simple(action.kind).kind == action.kind && !MinerAction::simple(action.kind).changesSettings());
            checkTargets(action.run.targets);
            for (const QString &range : action.run.targets.ranges)
                check(!MinerAction::simpleKindOf(range));
        });
    } else if (command == QLatin1String("pools")) {
        read(arguments, readPoolsArguments, [](const PoolsArguments &pools) {
            checkRun(pools.run);
            check(!pools.pools.empty() && pools.pools.size() <= MinerAction::kMaxPools);
            for (const PoolSetting &pool : pools.pools)
                check(!pool.url.isEmpty() && !pool.url.contains(QLatin1Char(',')) && pool.password.isEmpty());
            checkTargets(pools.run.targets);
        });
    } else if (command == QLatin1String("runs")) {
        read(arguments, readRunsArguments, [](const RunsArguments &runs) {
            check(runs.format == QLatin1String("text") || runs.format == QLatin1String("json"));
        });
    } else if (command == QLatin1String("devices")) {
        read(arguments, readDevicesArguments, [](const DevicesArguments &devices) {
            if (devices.action == QLatin1String("list")) {
                check(devices.addresses.isEmpty());
            } else {
                check(devices.action == QLatin1String("add") || devices.action == QLatin1String("remove"));
                check(!devices.addresses.isEmpty());
                for (const QString &address : devices.addresses)
                    check(isMonitoredAddress(address));
            }
            // An instance's name steers a path: one folder under /var/lib, never out of it.
            if (devices.serviceInstance && !devices.serviceInstance->isEmpty()) {
                check(isAgentInstanceName(*devices.serviceInstance));
                const QString directory = agentStateDirectory(*devices.serviceInstance);
                check(directory.startsWith(QLatin1String("/var/lib/ravikhub-")) && directory.count(QLatin1Char('/')) == 3
                      && !directory.contains(QLatin1String("..")));
                check(std::all_of(directory.cbegin(), directory.cend(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f; }));
            }
        });
    } else if (command == QLatin1String("monitor")) {
        read(arguments, readMonitorArguments, [](const MonitorArguments &monitor) {
            for (const QString &address : monitor.addresses)
                check(!address.startsWith(QLatin1Char('-')));
            check(!monitor.metrics || monitor.metrics->port != 0);
        });
    }
    return 0;
}
