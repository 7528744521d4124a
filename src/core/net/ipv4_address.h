#pragma once

#include <QString>
#include <QStringView>

#include <optional>

namespace ravikhub {

// A miner's address, from the settings form or the command line to a row of the list, is an
// IPv4 address as a quint32 in host order: 10.0.0.1 is 0x0a000001, and the numbers sort as
// the addresses do. It is made text only at the edges (a stored bound, a URL, a Host header,
// a log line, a row's cell).

/// An inclusive interval of IPv4 addresses.
struct Ipv4Interval {
    quint32 first = 0;
    quint32 last = 0;

    quint64 size() const { return quint64(last) - first + 1; }
    bool operator==(const Ipv4Interval &) const = default;
};

/// What reading a text as an IPv4 address gave.
struct Ipv4Reading {
    /// The address, when the text is one.
    std::optional<quint32> address;
    /// The text has the right form but a group starts with a zero: 010 is octal to some tools
    /// and ten to others, so it is refused rather than guessed.
    bool leadingZero = false;
};

/// The one reading of an IPv4 address in the program (settings, the stored scan bounds, the
/// command line): four dot-separated groups of one to three ASCII decimal digits, each at
/// most 255, none with a leading zero.
Ipv4Reading readIpv4(QStringView text);

inline std::optional<quint32> parseIpv4(QStringView text)
{
    return readIpv4(text).address;
}

/// The dotted decimal text of an address, as `readIpv4` reads it back.
QString ipv4Text(quint32 address);

/// A TCP port as the program reads one: 1 to 65535 in ASCII decimal digits, no sign, no
/// leading zero.
std::optional<quint16> parsePort(QStringView text);

/// Where a miner answers: "ADDRESS" (port 80) or "ADDRESS:PORT", the address as `readIpv4`
/// reads it and the port as `parsePort`.
struct Ipv4Endpoint {
    quint32 address = 0;
    quint16 port = 80;
};
std::optional<Ipv4Endpoint> parseIpv4Endpoint(QStringView text);

} // namespace ravikhub
