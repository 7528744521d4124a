#include "cli_command.h"

#include "core/app_version.h"
#include "core/async/failure.h"
#include "core/platform/epoll_event_dispatcher.h"
#include "core/platform/resource_limits.h"
#include "core/log/visible_text.h"
#include "core/settings/credentials_directory.h"
#include "core/settings/layered_credential_store.h"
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
    "  monitor [ADDRESS...] [--metrics [ADDRESS:]PORT]\n"
    "      Runs the monitoring agent without a window until SIGINT or SIGTERM. With addresses,\n"
    "      first replaces the monitored miners with them, stored as \"Add to Monitoring\" does.\n"
    "      SIGHUP reloads the stored set. --metrics serves GET /metrics (Prometheus text) on\n"
    "      127.0.0.1:PORT, or on ADDRESS:PORT when an address is given.\n"
    "  devices list | add ADDRESS... | remove ADDRESS... [--service | --instance NAME]\n"
    "      Shows or changes the stored set of monitored miners that the application and the\n"
    "      agent share, or the installed agent's (--service) or agent instance's (--instance);\n"
    "      a running agent takes the change on SIGHUP.\n"
    "\n"
    "A RANGE is ADDRESS/PREFIX (10.0.0.0/22), FIRST-LAST (10.0.8.1-10.0.8.50) or FIRST LAST\n"
    "as two arguments; overlapping ranges are probed once. Options take their value as the next\n"
    "argument or after \"=\" (--format=json). COMMAND --help tells more.\n"
    "\n"
    "Exit status: 0 success; 1 the command failed (the scan failed, no miner found to update,\n"
    "a miner not updated or failing the action, the monitored miners could not be read or\n"
    "stored); 2 a wrong command line.\n"
    "\n"
    "Service endpoints come from the build; secrets never come from the command line. The\n"
    "miner password is read from the first of: --password-file FILE (or the file\n"
    "RAVIKHUB_MINER_PASSWORD_FILE names; readable by its owner only), systemd's credentials\n"
    "(CREDENTIALS_DIRECTORY), the settings store.\n";

// No "\n" at the end, unlike the full text: this one goes through printError, which ends the line
// itself.
const char *kShortUsage =
    "Usage: ravikhub-cli scan|update|action|pools|runs|monitor|devices ...\n"
    "ravikhub-cli --help tells what each does; ravikhub-cli COMMAND --help tells more.";

// Where the miner password comes from first: a file named on the command line or in the
// environment, made for hosts without a desktop session and its credential store.
struct PasswordFile {
    // Empty when the option stood last or was written as "--password-file="; main reports that as
    // a missing file.
    QString path;
    QString origin; ///< how it was named, for an error: "--password-file" or the variable
};

// Takes --password-file FILE (or --password-file=FILE) out of the arguments, wherever it
// stands before "--"; else the file RAVIKHUB_MINER_PASSWORD_FILE names. None when neither; an
// empty path when the option lacks its value.
std::optional<PasswordFile> takePasswordFile(QStringList *arguments)
{
    // The option beats the environment variable, which is looked at only when the loop finds
    // nothing. Arguments from "--" on stay untouched, even one spelled like this option.
    const QString option = QStringLiteral("--password-file");
    for (qsizetype i = 0; i < arguments->size() && arguments->at(i) != QLatin1String("--"); ++i) {
        const QString &argument = arguments->at(i);
        if (argument.startsWith(option + QLatin1Char('='))) {
            // The path is copied out before removeAt, because `argument` refers to the list
            // element being removed.
            PasswordFile file{argument.mid(option.size() + 1), option};
            arguments->removeAt(i);
            return file;
        }
        if (argument == option) {
            // value() gives an empty string past the end of the list, where at() must not be
            // called; that is how a missing path comes out empty.
            PasswordFile file{arguments->value(i + 1), option};
            // Removes the option and its value, or the option alone when it is last: at index 3 of
            // 4 arguments, qMin(2, 4 - 3) removes one.
            arguments->remove(i, qMin<qsizetype>(2, arguments->size() - i));
            return file;
        }
    }
    const QString variable = QStringLiteral("RAVIKHUB_MINER_PASSWORD_FILE");
    // A variable set to nothing counts as not set, so it cannot cause the "needs a file" error
    // that an empty option does.
    const QString named = qEnvironmentVariable("RAVIKHUB_MINER_PASSWORD_FILE");
    if (!named.isEmpty())
        return PasswordFile{named, variable};
    return std::nullopt;
}

// The secrets, first found first: the password file, systemd's credentials (LoadCredential=),
// then the credential store. A store that cannot be reached is said once, with the ways
// around it, instead of a line per secret.
CoreOptions coreOptions(const std::optional<QString> &minerPassword)
{
    CoreOptions options;
    auto told = std::make_shared<bool>(false);
    std::shared_ptr<CredentialStore> store = std::make_shared<KeychainCredentialStore>(
        QString::fromLatin1(KeychainCredentialStore::defaultServiceName), std::chrono::seconds(60), [told](const QString &why) {
            if (std::exchange(*told, true))
                return;
            cli::printError(QStringLiteral("ravikhub-cli: ") + visibleText(why)
                            + QStringLiteral(". The miner password can come from --password-file FILE, "
                                             "RAVIKHUB_MINER_PASSWORD_FILE or a systemd credential (CREDENTIALS_DIRECTORY); "
                                             "without one the default is used."));
        });
    CredentialsDirectory credentials = CredentialsDirectory::fromEnvironment(QProcessEnvironment::systemEnvironment());
    if (credentials.isAvailable())
        store = std::make_shared<CredentialsDirectoryStore>(std::move(credentials), std::move(store));
    if (minerPassword)
        store = std::make_shared<GivenCredentialStore>(QHash<QString, QString>{{CredentialsDirectory::minerPasswordName, *minerPassword}},
                                                       std::move(store));
    options.credentials = std::move(store);
    return options;
}

// `core` is a reference and must outlive the coroutine; `arguments` is a copy, since the caller's
// list may be gone once the coroutine has suspended.
QCoro::Task<void> runCommand(AppCore &core, QStringList arguments)
{
    // The exit status to be, or a negative value for "keep running": monitor gives -1 once it is
    // set up, and the event loop then goes on until a signal handler ends it.
    int code = 0;
    const QString command = arguments.value(0);
    arguments.removeFirst();
    try {
        // The one list for the help test, the load test and the spelling hint. A new command needs
        // an entry here as well as a branch below; without the entry it would run with the core
        // not loaded.
        static const QStringList known{QStringLiteral("scan"), QStringLiteral("monitor"), QStringLiteral("update"),
                                       QStringLiteral("action"), QStringLiteral("pools"), QStringLiteral("devices"),
                                       QStringLiteral("runs")};
        // Help is looked for first and switches the argument check off, so "update --help" is not
        // refused for its missing range. An unknown command gets no help.
        const bool help = known.contains(command) && cli::wantsHelp(arguments);
        // A wrong command line is said before anything is loaded (or any store asked).
        const std::optional<cli::ArgumentError> wrong = help ? std::nullopt : cli::argumentError(command, arguments);
        // `devices` needs the preferences file only, `runs` the journals: no secrets, no credential store.
        if (known.contains(command) && !help && !wrong && command != QLatin1String("devices") && command != QLatin1String("runs")) {
            QCoro::Task<void> load = core.load();
            co_await std::move(load);
        }
        if (help) {
            // Help leaves `code` at 0 and needs neither the settings nor the network.
            cli::printOut(cli::commandUsage(command));
        } else if (wrong) {
            cli::reportArgumentError(command, *wrong);
            code = 2;
        } else if (command == QLatin1String("scan")) {
            code = co_await cli::runScan(core, arguments);
        } else if (command == QLatin1String("monitor")) {
            code = co_await cli::runMonitor(core, arguments);
        } else if (command == QLatin1String("update")) {
            code = co_await cli::runUpdate(core, arguments);
        } else if (command == QLatin1String("action")) {
            code = co_await cli::runAction(core, arguments);
        } else if (command == QLatin1String("pools")) {
            code = co_await cli::runPools(core, arguments);
        } else if (command == QLatin1String("devices")) {
            code = co_await cli::runDevices(core, arguments);
        } else if (command == QLatin1String("runs")) {
            // No co_await: runRuns returns its status directly.
            code = cli::runRuns(core, arguments);
        } else {
            // The hint is left out when closestOf has no suggestion.
            const QString guess = cli::closestOf(command, known);
            cli::printError(QStringLiteral("ravikhub-cli: unknown command ") + cli::printable(command)
                            + (guess.isEmpty() ? QString() : QStringLiteral(" (did you mean ") + guess + QStringLiteral("?)")));
            cli::printError(QString::fromLatin1(kShortUsage));
            code = 2;
        }
    } catch (...) {
        // Exceptions from loading and from the awaited commands arrive here, because co_await
        // rethrows them. They have to be caught inside the coroutine: main drops its task, so
        // nobody would see them.
        cli::printError(QStringLiteral("ravikhub-cli: ") + failureText(std::current_exception()));
        code = 1;
    }
    // A negative code must not reach exit(), or monitor would stop right after its setup.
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
    // Constructed after the choice of event loop above, because the application object creates a
    // default dispatcher if none is installed by then.
    QCoreApplication app(argc, argv);
    // Qt derives per-application settings and data paths from these names, so they are set before
    // AppCore exists. Changing them would make the program look elsewhere for what it has stored.
    QCoreApplication::setOrganizationName(QStringLiteral("Ravik"));
    QCoreApplication::setApplicationName(QStringLiteral("RavikHUB"));
    // Every open connection takes a file descriptor, so the limit goes up before a command starts
    // connecting.
    raiseOpenFileLimit();

    QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty()) {
        cli::printError(QString::fromLatin1(kShortUsage));
        return 2;
    }
    // Only the first argument is tested here; "scan --help" goes on to runCommand. These early
    // answers return without starting the event loop or building the core.
    if (arguments.first() == QLatin1String("--help") || arguments.first() == QLatin1String("-h")) {
        cli::printOut(QString::fromLatin1(kUsage));
        return 0;
    }
    if (arguments.first() == QLatin1String("--version")) {
        cli::printOut(QStringLiteral("ravikhub-cli ") + QString::fromLatin1(kAppVersion) + QLatin1Char('\n'));
        return 0;
    }
    // Stays empty when no file was named, which coreOptions takes as "ask the other stores".
    std::optional<QString> minerPassword;
    if (const std::optional<PasswordFile> file = takePasswordFile(&arguments)) {
        // This wording stands only when the path is empty and nothing is read; otherwise
        // readSecretFile is given `why` to fill.
        QString why = QStringLiteral("needs a file");
        if (!file->path.isEmpty())
            minerPassword = readSecretFile(file->path, true, &why);
        // A file that was named but gives no password ends the program. Going on to the next
        // source could log in with another password than the one asked for.
        if (!minerPassword) {
            cli::printError(QStringLiteral("ravikhub-cli: ") + file->origin + QLatin1Char(' ') + cli::printable(file->path)
                            + QStringLiteral(": ") + why);
            return 2;
        }
    }
    // Lives on main's stack until exec() returns, which is what lets the coroutine hold a
    // reference to it. Declared after `app`, it is destroyed before it.
    AppCore core(coreOptions(minerPassword));
    // Started by a zero timer so that it runs inside exec(): QCoreApplication::exit does nothing
    // before the loop runs, and a command that finished at once would leave the program hanging.
    // The returned task is dropped; the result comes back through exit().
    QTimer::singleShot(0, &app, [&core, arguments] { runCommand(core, arguments); });
    return app.exec();
}
