/*
 * Puts together the command lines of the platform's network tools and runs one as a child process
 * within a coroutine. The builders only choose a program and its arguments; run starts it,
 * suspends until it has ended and returns what it printed.
 */
#include "core/diagnostics/system_tool.h"

#include "core/async/failure.h"

#include <QCoroFuture>
#include <QProcess>
#include <QPromise>

#include <memory>

namespace ravikhub {

SystemTool::Platform SystemTool::currentPlatform()
{
#if defined(Q_OS_MACOS)
    return Platform::MacOS;
#elif defined(Q_OS_WIN)
    return Platform::Windows;
#else
    // Any system that is neither macOS nor Windows is treated as Linux.
    return Platform::Linux;
#endif
}

ToolCommand SystemTool::lookup(const QString &host)
{
    if (host.startsWith(QLatin1Char('-')))
        throw Failure::bare(QStringLiteral("\"%1\" is not a host name: it begins with \"-\"").arg(host));
    return {QStringLiteral("nslookup"), {host}};
}

ToolCommand SystemTool::flushDns(Platform platform)
{
    switch (platform) {
    case Platform::MacOS: return {QStringLiteral("dscacheutil"), {QStringLiteral("-flushcache")}};
    case Platform::Windows: return {QStringLiteral("ipconfig"), {QStringLiteral("/flushdns")}};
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
    // A tool that reads its input gets end of file at once instead of waiting for someone to type.
    process->setStandardInputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Ended: it exited (in whatever way), or it could not be started at all.
    auto ended = std::make_shared<QPromise<void>>();
    ended->start();
    QFuture<void> done = ended->future();
    // Shared by both signal handlers; the check lets the promise finish once whichever of them
    // comes first or again.
    auto finish = [ended] {
        if (!ended->future().isFinished())
            ended->finish();
    };
    QObject::connect(process.get(), &QProcess::finished, process.get(), finish);
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(), [finish](QProcess::ProcessError error) {
        // Other errors do not end the wait: after a crash, for example, finished still follows,
        // whereas a program that never started emits no finished at all.
        if (error == QProcess::FailedToStart)
            finish();
    });
    process->start(QIODevice::ReadOnly);
    // The connections and the future were made before the start, so a failure reported within
    // start() is not lost and the wait then ends at once.
    co_await done;
    if (process->error() == QProcess::FailedToStart)
        throw Failure::bare(process->errorString());
    co_return QString::fromLocal8Bit(process->readAllStandardOutput());
}

} // namespace ravikhub
