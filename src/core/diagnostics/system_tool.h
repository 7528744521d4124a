#pragma once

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

} // namespace ravikhub
