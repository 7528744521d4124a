#include "core/miner/miner_scan_range.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace ravikhub {

QByteArray InternetAddressUtils::rawBytes(const QHostAddress &address)
{
    switch (address.protocol()) {
    case QAbstractSocket::IPv4Protocol: {
        QByteArray bytes(4, Qt::Uninitialized);
        qToBigEndian(address.toIPv4Address(), bytes.data());
        return bytes;
    }
    case QAbstractSocket::IPv6Protocol: {
        const Q_IPV6ADDR v6 = address.toIPv6Address();
        return QByteArray(reinterpret_cast<const char *>(v6.c), 16);
    }
    default:
        return {};
    }
}

QHostAddress InternetAddressUtils::fromRawBytes(const QByteArray &bytes)
{
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    if (bytes.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
    return {};
}

int InternetAddressUtils::compare(const QHostAddress &a, const QHostAddress &b)
{
    const QByteArray ra = rawBytes(a), rb = rawBytes(b);
    if (ra.size() != rb.size())
        return int(ra.size()) - int(rb.size());
    return std::memcmp(ra.constData(), rb.constData(), size_t(ra.size())); // bytes compare unsigned
}

std::optional<QHostAddress> InternetAddressUtils::nextInternetAddress(const QHostAddress &address,
                                                                      const QHostAddress &mask)
{
    QByteArray bytes = rawBytes(address);
    const QByteArray held = rawBytes(mask);
    // Counts the free bits up by one from the last byte: the held bits are set for the sum, so
    // a carry passes them, and kept as they were; a carry out of the first byte is the end.
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        const uint octet = quint8(bytes[i]), mine = i < held.size() ? quint8(held[i]) : 0u;
        const uint sum = (octet | mine) + 1;
        bytes[i] = char((sum & ~mine) | (octet & mine));
        if (sum <= 0xff)
            return fromRawBytes(bytes);
    }
    return std::nullopt;
}

quint64 MinerScanRange::size() const
{
    const std::optional<Ipv4Interval> interval = ipv4Interval();
    return interval ? interval->size() : 0;
}

std::optional<Ipv4Interval> MinerScanRange::ipv4Interval() const
{
    if (!isIPv4())
        return std::nullopt;
    const quint32 first = m_first.toIPv4Address();
    return Ipv4Interval{first, std::max(first, m_last.toIPv4Address())}; // first after last: the first alone
}

bool MinerScanRange::Iterator::moveNext()
{
    // The first address is taken without comparing it with the last.
    const std::optional<QHostAddress> candidate = m_current
        ? InternetAddressUtils::nextInternetAddress(*m_current, QHostAddress(QHostAddress::AnyIPv4))
        : m_first;
    if (!candidate || (m_current && InternetAddressUtils::compare(*candidate, m_last) > 0))
        return false;
    m_current = candidate;
    return true;
}

} // namespace ravikhub
