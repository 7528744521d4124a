#include "core/miner/address_ranges.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace ravikhub {

namespace {

/// An argument as an error text may show it: control characters escaped, the length bounded.
QString printable(const QString &text)
{
    constexpr qsizetype kShown = 64;
    const QStringView shown = QStringView(text).left(kShown);
    QString out;
    for (qsizetype i = 0; i < shown.size(); ++i) {
        // A character past the first plane is a surrogate pair: its category is the pair's.
        const bool pair = shown[i].isHighSurrogate() && i + 1 < shown.size() && shown[i + 1].isLowSurrogate();
        const char32_t c = pair ? QChar::surrogateToUcs4(shown[i], shown[i + 1]) : shown[i].unicode();
        const QChar::Category category = QChar::category(c);
        if (category == QChar::Other_Control || category == QChar::Other_Format)
            out += c > 0xffff ? QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'))
                              : QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
        else
            out += shown.mid(i, pair ? 2 : 1);
        if (pair)
            ++i;
    }
    if (text.size() > kShown)
        out += QStringLiteral("...");
    return out;
}

std::optional<int> parsePrefix(QStringView text)
{
    if (text.isEmpty() || text.size() > 2 || (text.size() > 1 && text.front() == QLatin1Char('0')))
        return std::nullopt;
    int prefix = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        prefix = prefix * 10 + (c.unicode() - '0');
    }
    return prefix <= 32 ? std::optional<int>(prefix) : std::nullopt;
}

QString notAnAddress(const QString &text)
{
    return printable(text) + QStringLiteral(" is not an IPv4 address");
}

/// The address's raw bytes: 4 for IPv4, 16 for IPv6, empty when it is neither.
QByteArray rawBytes(const QHostAddress &address)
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

QHostAddress fromRawBytes(const QByteArray &bytes)
{
    if (bytes.size() == 4)
        return QHostAddress(qFromBigEndian<quint32>(bytes.constData()));
    if (bytes.size() == 16)
        return QHostAddress(reinterpret_cast<const quint8 *>(bytes.constData()));
    return {};
}

} // namespace

std::optional<AddressRanges> AddressRanges::parse(const QStringList &arguments, QString *error)
{
    const auto fail = [error](const QString &text) -> std::optional<AddressRanges> {
        if (error)
            *error = text;
        return std::nullopt;
    };
    if (arguments.isEmpty())
        return fail(QStringLiteral("no address range given"));

    std::vector<Ipv4Interval> intervals;
    intervals.reserve(size_t(arguments.size()));
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        if (const qsizetype slash = argument.indexOf(QLatin1Char('/')); slash >= 0) {
            const auto address = parseIpv4(QStringView(argument).left(slash));
            const auto prefix = parsePrefix(QStringView(argument).mid(slash + 1));
            if (!address || !prefix)
                return fail(printable(argument) + QStringLiteral(" is not an IPv4 network (ADDRESS/PREFIX, prefix 0 to 32)"));
            // Shifting a 32-bit value by 32 is undefined: the /0 mask is written out.
            const quint32 mask = *prefix == 0 ? 0 : ~quint32(0) << (32 - *prefix);
            intervals.push_back({*address & mask, (*address & mask) | ~mask});
        } else if (const qsizetype dash = argument.indexOf(QLatin1Char('-')); dash >= 0) {
            const auto first = parseIpv4(QStringView(argument).left(dash));
            const auto last = parseIpv4(QStringView(argument).mid(dash + 1));
            if (!first || !last)
                return fail(printable(argument) + QStringLiteral(" is not an IPv4 range (FIRST-LAST)"));
            if (*first > *last)
                return fail(printable(argument) + QStringLiteral(": the first address comes after the last"));
            intervals.push_back({*first, *last});
        } else {
            const auto first = parseIpv4(argument);
            if (!first)
                return fail(notAnAddress(argument));
            const auto isBare = [](const QString &text) {
                return !text.contains(QLatin1Char('/')) && !text.contains(QLatin1Char('-'));
            };
            if (i + 1 >= arguments.size() || !isBare(arguments[i + 1]))
                return fail(printable(argument) + QStringLiteral(" has no last address: give FIRST LAST, or ")
                            + printable(argument) + QStringLiteral("/32 for the address alone"));
            const QString &next = arguments[++i];
            const auto last = parseIpv4(next);
            if (!last)
                return fail(notAnAddress(next));
            if (*first > *last)
                return fail(printable(argument) + QLatin1Char(' ') + printable(next)
                            + QStringLiteral(": the first address comes after the last"));
            intervals.push_back({*first, *last});
        }
    }

    AddressRanges ranges = fromIntervals(std::move(intervals));
    const quint64 count = ranges.addressCount();
    if (count > kMaxAddresses)
        return fail(QStringLiteral("the ranges hold %1 addresses; at most %2 can be scanned at once")
                        .arg(QString::number(count), QString::number(kMaxAddresses)));
    return ranges;
}

AddressRanges AddressRanges::fromIntervals(std::vector<Ipv4Interval> intervals)
{
    std::sort(intervals.begin(), intervals.end(),
              [](const Ipv4Interval &a, const Ipv4Interval &b) { return a.first < b.first; });
    AddressRanges ranges;
    for (const Ipv4Interval &interval : intervals) {
        // Overlapping or adjacent: extend the previous one (the +1 cannot wrap: the previous
        // interval ends below 255.255.255.255 whenever it is checked).
        if (!ranges.m_intervals.empty()
            && (ranges.m_intervals.back().last == ~quint32(0) || interval.first <= ranges.m_intervals.back().last + 1)) {
            ranges.m_intervals.back().last = std::max(ranges.m_intervals.back().last, interval.last);
        } else {
            ranges.m_intervals.push_back(interval);
        }
    }
    return ranges;
}

quint64 AddressRanges::addressCount() const
{
    quint64 count = 0;
    for (const Ipv4Interval &interval : m_intervals)
        count += interval.size(); // at most 2^32 in all: disjoint intervals of a 32-bit space
    return count;
}

std::vector<MinerScanRange> AddressRanges::toScanRanges() const
{
    std::vector<MinerScanRange> ranges;
    ranges.reserve(m_intervals.size());
    for (const Ipv4Interval &interval : m_intervals)
        ranges.push_back(MinerScanRange::fromInterval(QHostAddress(interval.first), QHostAddress(interval.last)));
    return ranges;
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
