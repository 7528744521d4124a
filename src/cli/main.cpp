#include "cli_command.h"

#include "core/async/failure.h"
#include "core/platform/resource_limits.h"

#include <QCoreApplication>
#include <QTimer>

using namespace ravikhub;

namespace {

const char *kUsage =
    "Usage: ravikhub-cli COMMAND ...\n"
    "\n"
    "Commands:\n"
    "  scan FIRST LAST [--format table|json|csv]\n"
    "      Scans the inclusive IPv4 range for miners, waits for each one's first refresh and\n"
    "      prints them in address order.\n"
    "  update FIRST LAST --version V [--parallel N]\n"
    "      Scans the range, selects every miner found and installs firmware version V on\n"
    "      them, N at a time, with the miner password of the settings store. Exits non-zero\n"
    "      unless every miner was updated.\n"
    "  monitor [ADDRESS...]\n"
    "      Runs the monitoring agent without a window until SIGINT or SIGTERM. With addresses,\n"
    "      first replaces the monitored miners with them, stored as \"Add to Monitoring\" does.\n"
    "\n"
    "Service endpoints come from the build; secrets come from the settings store, never\n"
    "from the command line.\n";

QCoro::Task<void> runCommand(AppCore &core, QStringList arguments)
{
    int code = 0;
    const QString command = arguments.value(0);
    arguments.removeFirst();
    try {
        static const QStringList known{QStringLiteral("scan"), QStringLiteral("monitor"), QStringLiteral("update")};
        if (known.contains(command)) {
            QCoro::Task<void> load = core.load();
            co_await std::move(load);
        }
        if (command == QLatin1String("scan"))
            code = co_await cli::runScan(core, arguments);
        else if (command == QLatin1String("monitor"))
            code = co_await cli::runMonitor(core, arguments);
        else if (command == QLatin1String("update"))
            code = co_await cli::runUpdate(core, arguments);
        else {
            cli::printError(QStringLiteral("ravikhub-cli: unknown command %1").arg(command));
            cli::printError(QString::fromLatin1(kUsage));
            code = 2;
        }
    } catch (...) {
        cli::printError(QStringLiteral("ravikhub-cli: ") + failureText(std::current_exception()));
        code = 1;
    }
    if (code >= 0)
        QCoreApplication::exit(code);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravik"));
    QCoreApplication::setApplicationName(QStringLiteral("RavikHUB"));
    raiseOpenFileLimit();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty() || arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        cli::printOut(QString::fromLatin1(kUsage));
        return arguments.isEmpty() ? 2 : 0;
    }
    AppCore core;
    QTimer::singleShot(0, &app, [&core, arguments] { runCommand(core, arguments); });
    return app.exec();
}
