#include "cli_command.h"

#include "core/app_version.h"
#include "core/async/failure.h"
#include "core/platform/epoll_event_dispatcher.h"
#include "core/platform/program_allocator.h"
#include "core/platform/resource_limits.h"
#include "core/settings/credentials_directory_store.h"
#include "core/settings/keychain_credential_store.h"

#include <QCoreApplication>
#include <QTimer>

using namespace ravikhub;

namespace {

const char *kUsage =
    "Usage: ravikhub-cli COMMAND ...\n"
    "       ravikhub-cli --version | --help\n"
    "\n"
    "Commands:\n"
    "  scan RANGE... [--format table|json|csv] [--port P] [--from FILE] [--model M] [--firmware V]\n"
    "      Scans the ranges for miners, waits for each one's first refresh and prints\n"
    "      them in address order.\n"
    "  update RANGE... --install V [--parallel N] [--canary N] [--max-failures K|P%] [--force]\n"
    "         [--format text|json] [--port P]    or    update --resume ID\n"
    "      Scans the ranges, selects every miner found and installs firmware version V on\n"
    "      them, N at a time, with the miner password of the settings store; miners already\n"
    "      on V are skipped.\n"
    "  action RANGE... restart|pause|resume|start|reboot|locate [--parallel N] [--canary N]\n"
    "         [--max-failures K|P%] [--port P]\n"
    "      Scans the ranges and sends the command to every miner found, as the monitoring agent\n"
    "      does, logged in with the miner password of the settings store.\n"
    "  pools RANGE... --pool URL,USER [--pool URL,USER [--pool URL,USER]] [--parallel N] [--port P]\n"
    "      The same with the agent's pool change; the pool passwords are read from standard\n"
    "      input, one line per --pool.\n"
    "\n"
    "  update, action and pools also take --from FILE, --model M and --firmware V (which miners),\n"
    "  --dry-run (list them, send nothing), --yes (do not ask on a terminal) and --format json\n"
    "  (one object per miner: address, outcome, reason).\n"
    "  runs list | show ID [--format text|json]\n"
    "      Reads the journals of the runs over miners: one line per miner outcome.\n"
    "  monitor [ADDRESS...]\n"
    "      Runs the monitoring agent without a window until SIGINT or SIGTERM. With addresses,\n"
    "      first replaces the monitored miners with them, stored as \"Add to Monitoring\" does.\n"
    "      SIGHUP reloads the stored set.\n"
    "  devices list | add ADDRESS... | remove ADDRESS...\n"
    "      Shows or changes the stored set of monitored miners that the application and the\n"
    "      agent share; a running agent takes the change on SIGHUP.\n"
    "\n"
    "A RANGE is ADDRESS/PREFIX (10.0.0.0/22), FIRST-LAST (10.0.8.1-10.0.8.50) or FIRST LAST\n"
    "as two arguments; overlapping ranges are probed once. Options take their value as the next\n"
    "argument or after \"=\" (--format=json). COMMAND --help tells more.\n"
    "\n"
    "Exit status: 0 success; 1 the command failed (the scan failed, no miner found to update,\n"
    "a miner not updated or failing the action, the monitored miners could not be read or\n"
    "stored); 2 a wrong command line.\n"
    "\n"
    "Service endpoints come from the build; secrets come from the settings store, never\n"
    "from the command line.\n";

const char *kShortUsage =
    "Usage: ravikhub-cli scan|update|action|pools|runs|monitor|devices ...\n"
    "ravikhub-cli --help tells what each does; ravikhub-cli COMMAND --help tells more.";

// On a server the secrets come from systemd (LoadCredential=) before the credential store.
CoreOptions coreOptions()
{
    CoreOptions options;
    options.freedMemory = programAllocatorFreedMemory();
    CredentialsDirectory credentials = CredentialsDirectory::fromEnvironment(QProcessEnvironment::systemEnvironment());
    if (credentials.isAvailable())
        options.credentials = std::make_shared<CredentialsDirectoryStore>(std::move(credentials),
                                                                          std::make_shared<KeychainCredentialStore>());
    return options;
}

QCoro::Task<void> runCommand(AppCore &core, QStringList arguments)
{
    int code = 0;
    const QString command = arguments.value(0);
    arguments.removeFirst();
    try {
        static const QStringList known{QStringLiteral("scan"), QStringLiteral("monitor"), QStringLiteral("update"),
                                       QStringLiteral("action"), QStringLiteral("pools"), QStringLiteral("devices"),
                                       QStringLiteral("runs")};
        const bool help = known.contains(command) && cli::wantsHelp(arguments);
        // `devices` needs the preferences file only, `runs` the journals: no secrets, no credential store.
        if (known.contains(command) && !help && command != QLatin1String("devices") && command != QLatin1String("runs")) {
            QCoro::Task<void> load = core.load();
            co_await std::move(load);
        }
        if (help)
            cli::printOut(cli::commandUsage(command));
        else if (command == QLatin1String("scan"))
            code = co_await cli::runScan(core, arguments);
        else if (command == QLatin1String("monitor"))
            code = co_await cli::runMonitor(core, arguments);
        else if (command == QLatin1String("update"))
            code = co_await cli::runUpdate(core, arguments);
        else if (command == QLatin1String("action"))
            code = co_await cli::runAction(core, arguments);
        else if (command == QLatin1String("pools"))
            code = co_await cli::runPools(core, arguments);
        else if (command == QLatin1String("devices"))
            code = co_await cli::runDevices(core, arguments);
        else if (command == QLatin1String("runs"))
            code = cli::runRuns(core, arguments);
        else {
            const QString guess = cli::closestOf(command, known);
            cli::printError(QStringLiteral("ravikhub-cli: unknown command ") + cli::printable(command)
                            + (guess.isEmpty() ? QString() : QStringLiteral(" (did you mean ") + guess + QStringLiteral("?)")));
            cli::printError(QString::fromLatin1(kShortUsage));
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
    // The agent holds a WebSocket connection per monitored miner: on Qt's own loops every turn
    // polls all of them.
    if (argc > 1 && qstrcmp(argv[1], "monitor") == 0)
        installAgentEventLoop();
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Ravik"));
    QCoreApplication::setApplicationName(QStringLiteral("RavikHUB"));
    raiseOpenFileLimit();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        cli::printError(QString::fromLatin1(kShortUsage));
        return 2;
    }
    if (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        cli::printOut(QString::fromLatin1(kUsage));
        return 0;
    }
    if (arguments.first() == QLatin1String("--version")) {
        cli::printOut(QStringLiteral("ravikhub-cli ") + QString::fromLatin1(kAppVersion) + QLatin1Char('\n'));
        return 0;
    }
    AppCore core(coreOptions());
    QTimer::singleShot(0, &app, [&core, arguments] { runCommand(core, arguments); });
    return app.exec();
}
