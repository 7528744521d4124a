#pragma once

#include "core/net/ipv4_address.h"

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace ravikhub {

/// Address arithmetic on raw bytes in network order.
struct InternetAddressUtils {
    /// Negative when a sorts before b, 0 when equal, positive after. Shorter raw forms sort
    /// first, so every IPv4 address precedes every IPv6 address.
    static int compare(const QHostAddress &a, const QHostAddress &b);

    /// The next address whose bits outside the mask count up by one, or none past the end. A
    /// mask shorter than the address holds no bits beyond its end.
    static std::optional<QHostAddress> nextInternetAddress(const QHostAddress &address, const QHostAddress &mask);
};

/// An inclusive interval of addresses walked lazily in ascending order. Re-iterable: each
/// iterator is an independent walk holding one address.
class MinerScanRange {
public:
    class Iterator {
    public:
        explicit Iterator(const MinerScanRange &range) : m_first(range.m_first), m_last(range.m_last) {}
        /// Advances to the next address; false at the end, leaving `current` unchanged.
        bool moveNext();
        /// The address of the last successful step; 0.0.0.0 before the first.
        QHostAddress current() const { return m_current.value_or(QHostAddress(QHostAddress::AnyIPv4)); }

    private:
        QHostAddress m_first;
        QHostAddress m_last;
        std::optional<QHostAddress> m_current;
    };

    /// Nothing is checked: the bounds may come in either order (first after last yields
    /// the first address alone).
    static MinerScanRange fromInterval(const QHostAddress &first, const QHostAddress &last) { return {first, last}; }

    Iterator iterator() const { return Iterator(*this); }
    const QHostAddress &firstAddress() const { return m_first; }
    const QHostAddress &lastAddress() const { return m_last; }

    /// Both bounds are IPv4 addresses, the only kind a scan walks.
    bool isIPv4() const
    {
        return m_first.protocol() == QAbstractSocket::IPv4Protocol && m_last.protocol() == QAbstractSocket::IPv4Protocol;
    }
    /// Number of addresses a walk yields (IPv4 bounds only).
    quint64 size() const;
    /// The addresses a walk yields as the interval a scan takes; none unless both bounds are
    /// IPv4 addresses.
    std::optional<Ipv4Interval> ipv4Interval() const;

private:
    MinerScanRange(const QHostAddress &first, const QHostAddress &last) : m_first(first), m_last(last) {}

    QHostAddress m_first;
    QHostAddress m_last;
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
