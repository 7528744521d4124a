/*
 * Steps through IP addresses as big-endian bytes, so one carry routine and one byte comparison
 * serve both IPv4 and IPv6. An iterator hands out the range's first bound, then asks `next` for
 * each successor, which counts the current address up and drops the result once it sorts after the
 * last bound. The walk keeps only its bounds and current address, so a large range costs no more
 * memory than a small one.
 */
#include "core/miner/miner_scan_range.h"

#include <QtEndian>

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
    return compareRaw(rawBytes(a), rawBytes(b));
}

int InternetAddressUtils::compareRaw(const QByteArray &ra, const QByteArray &rb)
{
    if (ra.size() != rb.size())
        return int(ra.size()) - int(rb.size());
    for (qsizetype i = 0; i < ra.size(); ++i) {
        // Plain char may be signed: without the cast, byte 200 would read as -56 and sort before
        // 100.
        const int diff = int(quint8(ra[i])) - int(quint8(rb[i]));
        if (diff != 0)
            return diff;
    }
    return 0;
}

// Treats the free bits as one number: set ones are cleared until a clear one takes the carry.
// Octet 0x0B with mask 0x02 clears bit 0, skips bit 1 and sets bit 2, giving 0x0E.
bool InternetAddressUtils::nextOctet(quint8 &octet, quint8 maskOctet)
{
    for (int bit = 0; bit < 8; ++bit) {
        const quint8 flag = quint8(1u << bit);
        if (maskOctet & flag)
            continue; // held by the mask
        if (octet & flag) {
            octet = quint8(octet & ~flag); // carry on
            continue;
        }
        octet = quint8(octet | flag);
        return true;
    }
    return false; // every free bit overflowed: carry to the preceding byte
}

// With no bits held, bytes 10, 0, 0, 255 become 10, 0, 1, 0. On false, `bytes` has already been
// changed: its free bits have wrapped to 0.
bool InternetAddressUtils::nextAddress(QByteArray &bytes, const QByteArray &mask)
{
    for (qsizetype i = bytes.size() - 1; i >= 0; --i) {
        quint8 octet = quint8(bytes[i]);
        const quint8 maskOctet = i < mask.size() ? quint8(mask[i]) : 0;
        const bool done = nextOctet(octet, maskOctet);
        bytes[i] = char(octet);
        if (done)
            return true;
    }
    return false;
}

std::optional<QHostAddress> InternetAddressUtils::nextInternetAddress(const QHostAddress &address,
                                                                      const QHostAddress &mask)
{
    QByteArray bytes = rawBytes(address);
    if (bytes.isEmpty() || !nextAddress(bytes, rawBytes(mask)))
        return std::nullopt;
    return fromRawBytes(bytes);
}

MinerScanRange MinerScanRange::fromInterval(const QHostAddress &first, const QHostAddress &last)
{
    return MinerScanRange(first, last);
}

bool MinerScanRange::isIPv4() const
{
    return m_first.protocol() == QAbstractSocket::IPv4Protocol && m_last.protocol() == QAbstractSocket::IPv4Protocol;
}

quint64 MinerScanRange::size() const
{
    if (!isIPv4())
        return 0;
    const quint32 first = m_first.toIPv4Address();
    const quint32 last = m_last.toIPv4Address();
    // A reversed interval counts 1 because the iterator yields the first bound unchecked. Widening
    // before the +1 keeps the full IPv4 space at 4294967296 instead of wrapping to 0.
    return last < first ? 1 : quint64(last) - first + 1;
}

std::optional<QHostAddress> MinerScanRange::next(const QHostAddress &address) const
{
    static const QHostAddress anyMask(QHostAddress::AnyIPv4);
    const auto candidate = InternetAddressUtils::nextInternetAddress(address, anyMask);
    if (!candidate || InternetAddressUtils::compare(*candidate, m_last) > 0)
        return std::nullopt;
    return candidate;
}

bool MinerScanRange::Iterator::moveNext()
{
    std::optional<QHostAddress> candidate;
    if (!m_current)
        candidate = m_first; // the first address is taken without comparing it with the last
    else
        candidate = MinerScanRange::fromInterval(m_first, m_last).next(*m_current);
    // At the end `m_current` stays on the last address, so calling again returns false again.
    if (!candidate)
        return false;
    m_current = candidate;
    return true;
}

QHostAddress MinerScanRange::Iterator::current() const
{
    return m_current.value_or(QHostAddress(QHostAddress::AnyIPv4));
}

} // namespace ravikhub
