#pragma once

#include <QByteArray>
#include <QHostAddress>

namespace ravikhub {

/// Opens a non-blocking TCP socket and starts connecting it to `address`:`port`. Returns the
/// descriptor, whose connection completes (or fails) when it turns writable; or -1 with
/// `*error` set to the system's error number (EAFNOSUPPORT for an address that is neither
/// IPv4 nor IPv6).
int startTcpConnect(const QHostAddress &address, quint16 port, int *error);

/// Whether a failure to open or register a socket says that this machine ran short (of
/// descriptors, memory or local ports) rather than that the peer or the network refused. An
/// address that met such a failure was never asked anything.
bool isLocalShortage(int error);

/// How reading all that a non-blocking socket holds ended.
enum class ReadEnd {
    wouldBlock, ///< all there is for now has been read
    endOfStream,///< the peer closed its side
    tooLarge,   ///< the buffer would pass its limit
    failed,     ///< an error, a reset among them; see `*error`
};

/// Appends to `buffer` everything `fd` holds, up to `limit` bytes in all.
ReadEnd readAvailable(int fd, QByteArray &buffer, qsizetype limit, int *error);

} // namespace ravikhub
