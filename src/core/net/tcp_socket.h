#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QString>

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

/// The system's text for the error number `error`.
QString systemErrorText(int error);

} // namespace ravikhub
