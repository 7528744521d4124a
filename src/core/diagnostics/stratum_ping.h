#pragma once

#include "core/async/failure.h"

#include <QCoroTask>
#include <QString>

namespace ravikhub {

/// A failure of the socket: name resolution, refusal, unreachable host and the like.
class SocketFailure : public Failure {
public:
    explicit SocketFailure(const QString &text) : Failure(Failure::bare(text)) {}
};

/// A port text that is not a whole decimal number.
class PortFormatFailure : public Failure {
public:
    explicit PortFormatFailure(const QString &text) : Failure(Failure::bare(text)) {}
};

/// Timed TCP connections to a pool's stratum port.
class StratumPing {
public:
    /// The port a text names: a whole decimal number from 0 to 65535. A text that is not a
    /// whole decimal number fails with PortFormatFailure; a number outside the port range
    /// fails with a Failure (it is refused, never cut to 16 bits).
    static quint16 parsePort(const QString &text);

    /// Opens a TCP connection to host:port (name resolution included), waits until it is
    /// established, closes it and waits until the close has completed. The elapsed time in
    /// microseconds. Fails with SocketFailure. No limit of its own: the system decides when
    /// an attempt has failed.
    static QCoro::Task<qint64> attempt(QString host, quint16 port);
};

} // namespace ravikhub
