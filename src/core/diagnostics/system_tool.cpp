/*
 * Chooses the program and arguments for a network tool by platform, and runs such a command to its
 * end as a coroutine that returns its standard output. The commands are plain data, passed to the
 * process as a program and an argument list, so no shell interprets them. The port parsing and the
 * timed connection below work independently of the process code.
 */
#include "core/diagnostics/system_tool.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QElapsedTimer>
#include <QProcess>
#include <QPromise>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace ravikhub {

SystemTool::Platform SystemTool::currentPlatform()
{
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#else
    return Platform::Linux;
#endif
}

ToolCommand SystemTool::lookup(const QString &host)
{
    // nslookup would read a leading dash as an option rather than a name.
    if (host.startsWith(QLatin1Char('-')))
        throw Failure::bare(QStringLiteral("\"%1\" is not a host name: it begins with \"-\"").arg(host));
    return {QStringLiteral("nslookup"), {host}};
}

ToolCommand SystemTool::flushDns(Platform platform)
{
    switch (platform) {
    case Platform::MacOS: return {QStringLiteral("dscacheutil"), {QStringLiteral("-flushcache")}};
    case Platform::Windows: return {QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}};
    // Linux leaves the switch for the return below, which also gives the function a result on
    // every path.
    case Platform::Linux: break;
    }
    return {QStringLiteral("resolvectl"), {QStringLiteral("flush-caches")}};
}

ToolCommand SystemTool::listInterfaces(Platform platform)
{
    if (platform == Platform::Windows)
        return {QStringLiteral("ipconfig"), {QStringLiteral("/all")}};
    return {QStringLiteral("ifconfig"), {}};
}

QCoro::Task<QString> SystemTool::run(ToolCommand command)
{
    // The process belongs to this run alone: it is waited for even when nobody is
    // interested in its output any more.
    auto process = std::make_unique<QProcess>();
    process->setProgram(command.program);
    process->setArguments(command.arguments);
    // With the null device as input, a tool that tries to read gets end of file instead of
    // waiting.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Ended: it exited (in whatever way), or it could not be started at all.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    QFuture<void> done = ended->future();
    // Shared by both signal handlers, so it checks first and the promise is finished only once.
    auto finish = [ended] {
        if (!ended->future().isFinished())
            ended->finish();
    };
    QObject::connect(process.get(), &QProcess::finished, process.get(), finish);
    // Connected before start, since a failed start may be reported from within it. Other errors
    // are passed over here: after a crash, finished still follows and ends the wait.
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [finish](QProcess::ProcessError error) {
        if (error == QProcess::FailedToStart)
            finish();
    });
    process->start(QIODevice::ReadOnly);
    co_await done;
    // Only a failed start throws. A tool that exits with an error code still returns whatever it
    // printed.
    if (process->error() == QProcess::FailedToStart)
        throw Failure::bare(process->errorString());
    co_return QString::fromLocal8Bit(process->readAllStandardOutput());
}

quint16 StratumPing::parsePort(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch())
        throw PortFormatFailure(QStringLiteral("\"%1\" is not a whole decimal number").arg(text));
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // The range is checked on the wide value, before the cast: 65536 would otherwise become port
    // 0.
    if (!ok || value < 0 || value > 65535)
        throw Failure::bare(QStringLiteral("Port %1 is outside the range 0 to 65535").arg(text));
    return quint16(value);
}

QCoro::Task<qint64> StratumPing::attempt(QString host, quint16 port)
{
    // The socket belongs to this attempt alone, so the attempt ends on its own even when
    // nobody waits for it any more.
    auto socket = std::make_unique<QTcpSocket>();
    QElapsedTimer clock;
    clock.start();
    socket->connectToHost(host, port);
    while (socket->state() != QAbstractSocket::ConnectedState) {
        // Back in the unconnected state before ever connecting means the attempt failed, and
        // errorString holds the reason.
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw SocketFailure(socket->errorString());
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    }
    socket->disconnectFromHost();
    while (socket->state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    // Whole microseconds, rounded down: 2500900 ns gives 2500. The close is included in the time.
    co_return clock.nsecsElapsed() / 1000;
}

} // namespace ravikhub
