/*
 * Reads dotted IPv4 text group by group, validating each before packing it into a 32-bit number.
 */
#include "core/net/ipv4_address.h"

#include <QList>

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

} // namespace ravikhub
