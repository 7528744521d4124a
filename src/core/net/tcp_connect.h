#pragma once

#include <QHostAddress>

namespace ravikhub {

/// Opens a non-blocking TCP socket and starts connecting it to `address`:`port`. Returns the
/// descriptor, whose connection completes (or fails) when it turns writable; or -1 with
/// `*error` set to the system's error number (EAFNOSUPPORT for an address that is neither
/// IPv4 nor IPv6).
int startTcpConnect(const QHostAddress &address, quint16 port, int *error);

} // namespace ravikhub
