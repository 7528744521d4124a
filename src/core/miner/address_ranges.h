#pragma once

#include "core/miner/miner_scan_range.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ravikhub {

/// An inclusive interval of IPv4 addresses, as numbers in host order.
struct Ipv4Interval {
    quint32 first = 0;
    quint32 last = 0;

    quint64 size() const { return quint64(last) - first + 1; }
    bool operator==(const Ipv4Interval &) const = default;
};

/// The IPv4 ranges a command line names, merged into sorted, disjoint intervals, so that a
/// scan over them probes every address once and in ascending order.
class AddressRanges {
public:
    /// A scan holds a socket and a record per address in flight and lists what it finds:
    /// 2^20 addresses (a /12) is far beyond any farm and still a bounded amount of work.
    static constexpr quint64 kMaxAddresses = quint64(1) << 20;

    /// Parses range arguments, each one of
    ///   ADDRESS/PREFIX   a network in CIDR notation (host bits after the prefix are ignored)
    ///   FIRST-LAST       an inclusive interval
    ///   FIRST LAST       the same as two arguments: bare addresses pair up in order
    /// Addresses are dotted quads of decimal numbers without leading zeros. None, with a
    /// one-line `error`, for no ranges, a malformed one, a first address after its last, an
    /// address without its pair, or more than `kMaxAddresses` addresses in all.
    static std::optional<AddressRanges> parse(const QStringList &arguments, QString *error);

    /// One address as the ranges take it: a dotted quad of decimal octets, each 0 to 255
    /// without leading zeros. The number in host order, or none.
    static std::optional<quint32> parseAddress(QStringView text);

    /// Sorted, disjoint, and never touching: adjacent intervals are joined.
    const std::vector<Ipv4Interval> &intervals() const { return m_intervals; }
    quint64 addressCount() const;
    /// The intervals as the ranges a scan walks.
    std::vector<MinerScanRange> toScanRanges() const;

private:
    std::vector<Ipv4Interval> m_intervals;
};

} // namespace ravikhub
