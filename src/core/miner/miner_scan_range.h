#pragma once

#include "core/net/ipv4_address.h"

#include <QByteArray>
#include <QHostAddress>

#include <optional>

namespace ravikhub {

/// Address arithmetic on raw bytes in network order.
struct InternetAddressUtils {
    /// The address's raw bytes: 4 for IPv4, 16 for IPv6, empty when it is neither.
    static QByteArray rawBytes(const QHostAddress &address);
    static QHostAddress fromRawBytes(const QByteArray &bytes);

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

} // namespace ravikhub
