// Typed address ranges (the CLI's RANGE arguments, the stored scan bounds, miner addresses):
// the input is split into arguments at NUL or newline. A parsed set of ranges must be sorted,
// disjoint and within its bound, cover every address its arguments name, and walk as the
// scan walks it.

#include "core/miner/address_ranges.h"
#include "core/net/ipv4_address.h"
#include "fuzz_arguments.h"

#include <QHostAddress>

#include <cstdint>
#include <cstdlib>

using namespace ravikhub;

namespace {

void check(bool condition)
{
    if (!condition)
        std::abort();
}

bool covers(const AddressRanges &ranges, quint32 address)
{
    for (const Ipv4Interval &interval : ranges.intervals())
        if (interval.first <= address && address <= interval.last)
            return true;
    return false;
}

// An argument read alone: the address must be the text's one reading, written back the same.
void checkAddress(const QString &text)
{
    const Ipv4Reading reading = readIpv4(text);
    check(!(reading.address && reading.leadingZero));
    if (reading.address) {
        check(QHostAddress(*reading.address).toString() == text && ipv4Text(*reading.address) == text);
        // Every other reader of a miner address agrees with it.
        const std::optional<Ipv4Endpoint> endpoint = parseIpv4Endpoint(text);
        check(endpoint && endpoint->address == *reading.address && endpoint->port == 80);
    }
}

// The scan walks each interval address by address, in order, and no further.
void checkWalk(const Ipv4Interval &interval, const MinerScanRange &range)
{
    check(range.isIPv4() && range.size() == interval.size());
    check(range.firstAddress().toIPv4Address() == interval.first && range.lastAddress().toIPv4Address() == interval.last);
    if (interval.size() > 4096)
        return;
    MinerScanRange::Iterator walk = range.iterator();
    quint64 count = 0;
    quint32 expected = interval.first;
    while (walk.moveNext()) {
        check(count < interval.size());
        check(walk.current().toIPv4Address() == expected);
        ++expected;
        ++count;
    }
    check(count == interval.size());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    QStringList arguments = fuzzArguments(data, size);
    if (arguments.size() == 1 && arguments.first().isEmpty())
        arguments.clear();

    for (const QString &argument : std::as_const(arguments))
        checkAddress(argument);

    QString error;
    const std::optional<AddressRanges> ranges = AddressRanges::parse(arguments, &error);
    if (!ranges) {
        check(!error.isEmpty());
        return 0;
    }
    check(!arguments.isEmpty());
    const std::vector<Ipv4Interval> &intervals = ranges->intervals();
    check(!intervals.empty());
    quint64 count = 0;
    for (size_t i = 0; i < intervals.size(); ++i) {
        check(intervals[i].first <= intervals[i].last);
        // Sorted and apart: touching intervals are one.
        if (i > 0)
            check(intervals[i - 1].last < intervals[i].first && intervals[i].first - intervals[i - 1].last > 1);
        count += intervals[i].size();
    }
    check(count == ranges->addressCount() && count <= AddressRanges::kMaxAddresses);

    // Every address named, alone, as a bound or in a network, is scanned.
    for (const QString &argument : std::as_const(arguments)) {
        QStringList named{argument};
        if (const qsizetype slash = argument.indexOf(QLatin1Char('/')); slash >= 0)
            named = {argument.left(slash)};
        else if (const qsizetype dash = argument.indexOf(QLatin1Char('-')); dash >= 0)
            named = {argument.left(dash), argument.mid(dash + 1)};
        for (const QString &text : std::as_const(named)) {
            const std::optional<quint32> address = parseIpv4(text);
            check(address.has_value());
            check(covers(*ranges, *address));
        }
    }

    const std::vector<MinerScanRange> scan = ranges->toScanRanges();
    check(scan.size() == intervals.size());
    for (size_t i = 0; i < scan.size(); ++i)
        checkWalk(intervals[i], scan[i]);
    return 0;
}
