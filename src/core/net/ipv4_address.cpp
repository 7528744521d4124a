#include "core/net/ipv4_address.h"

#include <QList>

#include <cstdio>

namespace ravikhub {

Ipv4Reading readIpv4(QStringView text)
{
    const auto parts = text.split(QLatin1Char('.'));
    if (parts.size() != 4)
        return {};
    quint32 address = 0;
    bool leadingZero = false;
    for (const QStringView part : parts) {
        if (part.isEmpty() || part.size() > 3)
            return {};
        uint octet = 0;
        for (const QChar c : part) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9'))
                return {};
            octet = octet * 10 + uint(c.unicode() - '0');
        }
        if (octet > 255)
            return {};
        leadingZero = leadingZero || (part.size() > 1 && part.front() == QLatin1Char('0'));
        address = (address << 8) | octet;
    }
    if (leadingZero)
        return {std::nullopt, true};
    return {address, false};
}

QString ipv4Text(quint32 address)
{
    char text[16];
    const int length = std::snprintf(text, sizeof text, "%u.%u.%u.%u", address >> 24, (address >> 16) & 0xffu,
                                     (address >> 8) & 0xffu, address & 0xffu);
    return QString::fromLatin1(text, length);
}

std::optional<quint16> parsePort(QStringView text)
{
    if (text.isEmpty() || text.size() > 5 || text.front() == QLatin1Char('0'))
        return std::nullopt;
    uint value = 0;
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        value = value * 10 + uint(c.unicode() - '0');
    }
    return value <= 65535 ? std::optional<quint16>(quint16(value)) : std::nullopt;
}

std::optional<Ipv4Endpoint> parseIpv4Endpoint(QStringView text)
{
    const qsizetype colon = text.indexOf(QLatin1Char(':'));
    const std::optional<quint32> address = parseIpv4(colon < 0 ? text : text.left(colon));
    const std::optional<quint16> port = colon < 0 ? std::optional<quint16>(80) : parsePort(text.mid(colon + 1));
    return address && port ? std::optional<Ipv4Endpoint>({*address, *port}) : std::nullopt;
}

} // namespace ravikhub
