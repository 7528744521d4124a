#pragma once

#include <QStringView>

#include <optional>

namespace ravikhub {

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

} // namespace ravikhub
