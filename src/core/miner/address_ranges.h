#pragma once

#include "core/miner/miner_scan_range.h"
#include "core/net/ipv4_address.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ravikhub {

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
    /// The intervals (each first at most its last) sorted and merged as `parse` leaves them;
    /// no bound is checked.
    static AddressRanges fromIntervals(std::vector<Ipv4Interval> intervals);

    /// Sorted, disjoint, and never touching: adjacent intervals are joined.
    const std::vector<Ipv4Interval> &intervals() const { return m_intervals; }
    quint64 addressCount() const;
    /// The intervals as `MinerScanRange`s (a scan takes `intervals()` itself).
    std::vector<MinerScanRange> toScanRanges() const;

private:
    std::vector<Ipv4Interval> m_intervals;
};

} // namespace ravikhub
