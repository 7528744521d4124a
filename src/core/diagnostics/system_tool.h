#pragma once

#include "core/async/failure.h"

#include <QCoroTask>
#include <QStringList>

namespace ravikhub {

/// A system tool and its arguments, started directly (never through a shell).
struct ToolCommand {
    QString program;
    QStringList arguments;
    bool operator==(const ToolCommand &) const = default;
};

/// The operating system's network tools: name look-up, DNS cache flush and interface
/// listing, each found through the search path of the inherited environment.
class SystemTool {
public:
    enum class Platform { MacOS, Linux, Windows };
    static Platform currentPlatform();

    /// "nslookup" with the host as its one argument. A host that begins with "-" would be
    /// read as an option and is refused (fails with a Failure).
    static ToolCommand lookup(const QString &host);
    /// The system's own way to flush its DNS cache: "dscacheutil -flushcache" on macOS,
    /// "resolvectl flush-caches" on Linux (systemd-resolved), "ipconfig /flushdns" on Windows.
    static ToolCommand flushDns(Platform platform = currentPlatform());
    /// "ifconfig" (Windows: "ipconfig /all").
    static ToolCommand listInterfaces(Platform platform = currentPlatform());

    /// Runs the command and waits until it exits. Its standard output, decoded in the
    /// system's encoding; its exit status and standard error are not looked at. Fails with
    /// a Failure when the program cannot be started.
    static QCoro::Task<QString> run(ToolCommand command);
};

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
