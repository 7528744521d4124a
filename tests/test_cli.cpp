// The command-line front against the simulator executable, both as real processes.

#include "core/json/json_text.h"
#include "core/monitor/monitored_list.h"
#include "support/preferences_fixture.h"

#include <QNetworkAccessManager>
#include <QNetworkInterface>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>

using namespace ravikhub;

// A pseudo-terminal for a command: what it shows is read from the master side, what is typed
// written there.
struct PseudoTerminal {
    // -1 means not opened. The destructor closes only descriptors that are 0 or more, so an open()
    // that fails half-way needs no clean-up of its own.
    int master = -1;
    int terminal = -1; ///< held here too: the terminal outlives the command for a last look
    // The device name of the terminal side. attach() hands it to the command, so it is empty, and
    // attach() useless, until open() has returned true.
    QByteArray path;
    // Everything read so far. It only grows: a text seen by one wait still counts in the next, and
    // a test can search the whole session at its end for something that must never have appeared.
    QByteArray shown;

    // Call it once, before attach(). False leaves whatever was opened to the destructor. The size
    // matters to commands that lay out their output by rows and columns.
    bool open(unsigned short rows = 24, unsigned short columns = 80)
    {
        // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process
        // itself. grantpt and unlockpt must both come before the terminal side is opened, or that
        // open fails.
        master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            return false;
        // ptsname returns a buffer of the library's that a later call may overwrite; the
        // QByteArray keeps a copy.
        path = ::ptsname(master);
        terminal = ::open(path.constData(), O_RDWR | O_NOCTTY);
        // Rows, then columns; the two pixel sizes stay 0. Both ends of a pseudo-terminal share one
        // window size, so setting it through the master is what the command reads on its side.
        const winsize size{rows, columns, 0, 0};
        return terminal >= 0 && ::ioctl(master, TIOCSWINSZ, &size) == 0;
    }
    ~PseudoTerminal()
    {
        if (terminal >= 0)
            ::close(terminal);
        if (master >= 0)
            ::close(master);
    }
    // Call it between open() and the start of the process. All three streams go to the terminal,
    // so QProcess itself has no output to read: what the command prints, errors included, arrives
    // in shown, mixed as a person would see it.
    void attach(QProcess &process) const
    {
        process.setStandardInputFile(QString::fromLocal8Bit(path));
        process.setStandardOutputFile(QString::fromLocal8Bit(path));
        process.setStandardErrorFile(QString::fromLocal8Bit(path));
    }
    // Takes what is waiting and returns without blocking: a timeout of 0 makes poll only look. It
    // loops because one read takes at most 4096 bytes.
    void readAvailable()
    {
        pollfd readable{master, POLLIN, 0};
        char buffer[4096];
        // poll also returns a positive count for a hang-up or an error alone. Testing POLLIN ends
        // the loop then, instead of going on to read where nothing is waiting.
        while (::poll(&readable, 1, 0) > 0 && (readable.revents & POLLIN)) {
            const ssize_t got = ::read(master, buffer, sizeof buffer);
            if (got <= 0)
                break;
            shown.append(buffer, got);
        }
    }
    // qWaitFor runs the event loop between its checks, so a QProcess may notice the end of its
    // command during this wait. Draining the master on each check also keeps the command going: a
    // terminal whose buffer is full would block its writes.
    bool showsWithin(const QByteArray &text, int milliseconds)
    {
        return QTest::qWaitFor(
            [&] {
                readAvailable();
                return shown.contains(text);
            },
            milliseconds);
    }
    // The keys are sent as the bytes a keyboard would give: \r for Enter, \x7f for erase, \x03 for
    // interrupt. A write that takes only part of them counts as failed.
    bool type(const QByteArray &keys) const { return ::write(master, keys.constData(), size_t(keys.size())) == ssize_t(keys.size()); }
    // The three local flags a password prompt may switch: echo, line editing and signal keys.
    // Masking out the rest lets a test compare the value before and after a command. It reads the
    // descriptor held here, so it still answers once the command is gone.
    tcflag_t localModes() const
    {
        // Zeroed first, so that a failing tcgetattr yields no flags at all, which differs from the
        // three a test expects of a fresh terminal.
        termios settings{};
        ::tcgetattr(terminal, &settings);
        return settings.c_lflag & (ECHO | ICANON | ISIG);
    }
};

// A fleet simulator of one test's own, stopped when it goes.
struct Simulator {
    QProcess process;

    // Only starts the process and does not wait. Callers check ready() before they send anything
    // to the miners, else the first probes could come before the simulator listens.
    explicit Simulator(const QStringList &arguments)
    {
        process.setProgram(QStringLiteral(FLEET_SIM_PATH));
        process.setArguments(arguments);
        process.start();
    }
    // Asks the simulator to end and gives it 5 s, so that it is normally gone before the next test
    // starts its own. If it is still running after that, the destructor of QProcess kills it.
    ~Simulator()
    {
        process.terminate();
        process.waitForFinished(5000);
    }
    /// True once it says it is ready, within 15 s.
    bool ready()
    {
        if (!process.waitForStarted(5000))
            return false;
        // Output can arrive in pieces, say "re" and then "ady": each check adds the new piece and
        // looks at the whole. The word has to be the first thing printed, as startsWith is asked.
        QByteArray output;
        return QTest::qWaitFor([&] { return (output += process.readAllStandardOutput()).startsWith("ready"); }, 10000);
    }
};

// Runs the built command as an operator would and judges it by exit status, output, the
// preferences file and what the simulated miners then report. Qt Test calls the private slots in
// the order they are declared: initTestCase starts a shared fleet of five miners on port 18090,
// init clears the preferences before each test or data row, and a NAME_data slot fills the table
// for NAME. The fleet keeps its state between tests, so the slots that change its pools or pause a
// miner come after those that expect it untouched. Tests that need other miners start a simulator
// on a port of their own.
class TestCli : public QObject {
    Q_OBJECT
public:
    // Every process started here inherits the throwaway XDG_CONFIG_HOME.
    explicit TestCli(const QString &configHome) : m_configHome(configHome) {}

private:
    // The throwaway directory. initTestCase checks that the preferences file lies inside it, and
    // withRangesFile puts its file there.
    QString m_configHome;
    // Optional because the fleet starts in initTestCase and stops in cleanupTestCase, not with the
    // test object. It is built in place with emplace, as a QProcess can be neither copied nor
    // moved.
    std::optional<Simulator> m_sim;

    static QString cli() { return QStringLiteral(RAVIKHUB_CLI_PATH); }

    struct Run {
        // Stays -1 when the command could not start, outlived its 30 s or died of a signal. A
        // process that exits by itself gives 0 to 255, so -1 is never mistaken for an answer of
        // the command.
        int exitCode = -1;
        QString out;
        QString err;
    };
    // The command with nothing on its standard input, given 30 s.
    static Run run(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(environment);
        process.start(cli(), arguments);
        // Ends the command's standard input at once: one that reads it meets the end of input
        // instead of waiting for somebody to type.
        process.closeWriteChannel();
        Run result;
        // This blocks without running the event loop, which is fine because the simulator is a
        // process of its own. On a timeout the command is killed and given a second to go, and the
        // caller gets the untouched result: -1 and two empty texts.
        if (!process.waitForFinished(30000)) {
            process.kill();
            process.waitForFinished(1000);
            return result;
        }
        // exitCode() means nothing after a crash, so the exit status is asked first.
        result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = QString::fromUtf8(process.readAllStandardOutput());
        result.err = QString::fromUtf8(process.readAllStandardError());
        return result;
    }
    // A GET of the simulator's, decoded; null when it gives no JSON within 5 s.
    static Json getJson(const QString &url)
    {
        QNetworkAccessManager network;
        std::unique_ptr<QNetworkReply> reply(network.get(QNetworkRequest(QUrl(url))));
        // The network manager works through the event loop, so the wait has to run it; a blocking
        // wait would never see the reply finish. The reply is declared after the manager and is
        // therefore destroyed before it.
        if (!QTest::qWaitFor([&] { return reply->isFinished(); }, 5000))
            return nullptr;
        // The HTTP status is not looked at: a body that is JSON is returned even with an error
        // status, and a body that is not becomes null.
        return tryParseJson(reply->readAll()).value_or(Json(nullptr));
    }
    // The stored list as the preferences file holds it.
    static QString storedList()
    {
        // Opened anew on each call, because it is the commands, other processes, that write the
        // file. With no file or no entry the result is an empty text, which the tests read as
        // "nothing stored".
        return QSettings(testsupport::preferencesFile(), QSettings::IniFormat).value(QStringLiteral("monitored_miners")).toString();
    }
    // The text goes in as given, valid list or not, so a test can also plant an unusable one.
    // sync() writes it to the file before the command under test is started.
    static void store(const QString &text)
    {
        QSettings settings(testsupport::preferencesFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("monitored_miners"), text);
        settings.sync();
    }

    // An argument "RANGES:TEXT" becomes the path of a file holding TEXT ("\n" for a line end);
    // the path, or empty.
    QString withRangesFile(QStringList *arguments)
    {
        // Only the first such argument is replaced, since the loop returns there, and the file has
        // one fixed name: a row can use one ranges file. An empty result means either that no
        // argument asked for one or that the file could not be opened.
        for (QString &argument : *arguments) {
            if (!argument.startsWith(QLatin1String("RANGES:")))
                continue;
            const QString path = m_configHome + QStringLiteral("/ranges.txt");
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
                return QString();
            // mid(7) drops the seven characters of "RANGES:". A backslash followed by an n becomes
            // a line end, and real line ends pass unchanged. The text is buffered until the QFile
            // closes on return, which is before any caller starts the command.
            file.write(argument.mid(7).replace(QStringLiteral("\\n"), QStringLiteral("\n")).toUtf8());
            argument = path;
            return path;
        }
        return QString();
    }

private slots:
    void initTestCase()
    {
        // Must stay the first check: init() removes the preferences file before every test, and Qt
        // Test runs none of them when initTestCase fails, so a user's own file is never touched.
        // The added slash makes it a real parent directory: for /tmp/a, a file in /tmp/ab does not
        // pass.
        QVERIFY2(testsupport::preferencesFile().startsWith(m_configHome + QLatin1Char('/')),
                 "the preferences must go to the throwaway directory");
        // Five miners on one port over 127.3.0.1-127.3.0.40; the update service where this
        // test build's endpoints point.
        m_sim.emplace(QStringList{"--miners", "5", "--first", "127.3.0.1", "--last", "127.3.0.40", "--port", "18090", "--update-port",
                                  "18080", "--versions", "2025.01.2,2025.02.0"});
        QVERIFY(m_sim->ready());
    }
    // Runs before each data row too, so each one starts with no stored list.
    // badInputFailsWithAMessage relies on that when it expects the list to be empty afterwards.
    void init() { QFile::remove(testsupport::preferencesFile()); }

    // Stops the fleet while the application object still exists, rather than when the test object
    // is destroyed.
    void cleanupTestCase() { m_sim.reset(); }

    void scanListsTheFleetInAddressOrder()
    {
        QProcess scan;
        scan.start(cli(), {"scan", "127.3.0.1", "127.3.0.40", "--port", "18090", "--format", "json"});
        QVERIFY(scan.waitForFinished(30000));
        QCOMPARE(scan.exitCode(), 0);
        const Json list = parseJson(scan.readAllStandardOutput());
        QVERIFY(list.is_array());
        QCOMPARE(int(list.size()), 5);
        QStringList addresses;
        for (const Json &miner : list) {
            addresses << toQString(miner["address"]);
            // Members in their documented order, each miner refreshed with its updates.
            QStringList members;
            // The names are collected in the order the object yields them, and comparing lists
            // compares order as well: a missing, extra or moved member fails.
            for (const auto &[key, value] : miner.items())
                members << QString::fromStdString(key);
            QCOMPARE(members, (QStringList{"address", "model", "platform", "installType", "buildName", "hostname",
                                           "fwVersion", "updates"}));
            // Two updates, as the fleet was started with two versions. The second one is the later
            // of them, so their order is checked too.
            QCOMPARE(int(miner["updates"].size()), 2);
            QCOMPARE(toQString(miner["updates"][1]["version"]), QStringLiteral("2025.02.0"));
        }
        QCOMPARE(addresses.first(), QStringLiteral("127.3.0.1:18090"));
        QCOMPARE(addresses.last(), QStringLiteral("127.3.0.40:18090"));
        QCOMPARE(toQString(list[0]["hostname"]), QStringLiteral("miner-1"));
    }

    void csvQuotesEveryField()
    {
        QProcess scan;
        scan.start(cli(), {"scan", "127.3.0.1", "127.3.0.1", "--port", "18090", "--format", "csv"});
        QVERIFY(scan.waitForFinished(30000));
        QCOMPARE(scan.exitCode(), 0);
        const QList<QByteArray> lines = scan.readAllStandardOutput().split('\n');
        // value() gives an empty line when the output is shorter than expected, so the comparison
        // fails with a message instead of reading past the list. trimmed() allows for a carriage
        // return at the line end.
        QCOMPARE(lines.value(0).trimmed(),
                 QByteArray(R"("address","model","platform","installType","buildName","hostname","fwVersion","updates")"));
        QVERIFY(lines.value(1).startsWith(R"("127.3.0.1:18090","S19",)"));
    }

    void severalRangesListEachMinerOnce()
    {
        // The miners sit on .1, .10, .20, .30 and .40; the ranges overlap around .1 and leave
        // out .20 and .30.
        QProcess scan;
        scan.start(cli(), {"scan", "127.3.0.0/29", "127.3.0.8-127.3.0.12", "127.3.0.38", "127.3.0.40", "127.3.0.1-127.3.0.3",
                           "--port", "18090", "--format", "json"});
        QVERIFY(scan.waitForFinished(30000));
        QCOMPARE(scan.exitCode(), 0);
        QStringList addresses;
        for (const Json &miner : parseJson(scan.readAllStandardOutput()))
            addresses << toQString(miner["address"]);
        QCOMPARE(addresses, (QStringList{"127.3.0.1:18090", "127.3.0.10:18090", "127.3.0.40:18090"}));
    }

    // Kept-alive connections to the miners found never starve the scan of descriptors: with
    // 256 of them, 400 miners (a second simulator, so that the first keeps its own) are all
    // listed, each first refreshed.
    void scanOutgrowsTheOpenFileLimit()
    {
        QProcess fleet;
        fleet.setProgram(QStringLiteral(FLEET_SIM_PATH));
        fleet.setArguments({"--miners", "400", "--first", "127.5.0.1", "--last", "127.5.1.144", "--port", "18091",
                            "--update-port", "0"});
        fleet.start();
        QVERIFY(fleet.waitForStarted(5000));
        QByteArray ready;
        QTRY_VERIFY_WITH_TIMEOUT((ready += fleet.readAllStandardOutput()).startsWith("ready miners=400"), 30000);

        QProcess scan;
        // Runs in the child between fork and exec, so the limit binds the scan alone and neither
        // the test nor the simulator. Soft and hard limit are both 256, so an ordinary user's
        // process cannot raise it again. Keep this to plain system calls, as little else may be
        // done at that point.
        scan.setChildProcessModifier([] {
            const rlimit limit{256, 256};
            ::setrlimit(RLIMIT_NOFILE, &limit);
        });
        scan.start(cli(), {"scan", "127.5.0.1-127.5.1.144", "--port", "18091", "--format", "json"});
        // Kept in a variable so that the fleet is stopped before anything is checked: a failing
        // QVERIFY returns from the test at once.
        const bool finished = scan.waitForFinished(120000);
        fleet.terminate();
        fleet.waitForFinished(5000);
        QVERIFY(finished);
        QVERIFY2(scan.exitCode() == 0, scan.readAllStandardError().constData());
        const Json list = parseJson(scan.readAllStandardOutput());
        QCOMPARE(int(list.size()), 400);
        int refreshed = 0;
        // Adds 1 for a miner with a host name and 0 otherwise. A miner that was found but not
        // refreshed would thus be in the list of 400 and still be missing from this count.
        for (const Json &miner : list)
            refreshed += miner.contains("hostname") && !toQString(miner["hostname"]).isEmpty();
        QCOMPARE(refreshed, 400);
    }

    // The simulator's hostile miner reports names holding terminal control sequences: the
    // table shows them escaped, one line per miner, and nothing a terminal would act on.
    void hostileNamesPrintEscaped()
    {
        Simulator sim({"--miners", "1", "--first", "127.3.1.1", "--last", "127.3.1.1", "--port", "18091",
                          "--update-port", "0", "--hostile-names"});
        QVERIFY(sim.ready());

        QProcess scan;
        scan.start(cli(), {"scan", "127.3.1.1", "127.3.1.2", "--port", "18091"});
        QVERIFY(scan.waitForFinished(30000));
        QCOMPARE(scan.exitCode(), 0);
        const QByteArray out = scan.readAllStandardOutput();
        // Two lines that both end in a line end split into three parts, the last one empty. A line
        // end let through from a miner's name would make a fourth.
        QCOMPARE(out.split('\n').size(), 3); // heading, the miner, nothing after the last line end
        // Escape, carriage return and bell, and as the fourth the two UTF-8 bytes of U+009B, the
        // single character that some terminals take for escape plus bracket.
        QVERIFY2(!out.contains('\x1b') && !out.contains('\r') && !out.contains('\x07') && !out.contains("\xc2\x9b"), out.constData());
        QVERIFY2(out.split('\n')[1].contains("evil\\x1b[2J\\x1b]0;owned\\x07\\x0dminer-1\\x0a127.0.0.99:80  S19  forged"), out.constData());
    }

    void versionAndHelp_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        QTest::newRow("version") << QStringList{"--version"} << QStringLiteral("ravikhub-cli " RAVIKHUB_VERSION "\n");
        QTest::newRow("help") << QStringList{"--help"} << "Exit status: 0 success; 1 the command failed";
        QTest::newRow("scan --help") << QStringList{"scan", "--help"} << "usage: ravikhub-cli scan RANGE...";
        // A request for help wins wherever it stands: the range before it is not scanned and the
        // exit status is 0.
        QTest::newRow("scan -h after a range") << QStringList{"scan", "127.3.0.0/24", "-h"} << "Exit status: 0 the scan ran";
        QTest::newRow("update --help") << QStringList{"update", "--help"} << "\"outcome\" (updated, failed, skipped or";
        QTest::newRow("monitor --help") << QStringList{"monitor", "--help"} << "usage: ravikhub-cli monitor [ADDRESS...]";
        QTest::newRow("devices --help") << QStringList{"devices", "add", "--help"}
                                        << "usage: ravikhub-cli devices list | add ADDRESS... | remove ADDRESS...";
        QTest::newRow("help names devices") << QStringList{"--help"} << "  devices list | add ADDRESS... | remove ADDRESS...";
    }
    void versionAndHelp()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        QProcess cliProcess;
        cliProcess.start(cli(), arguments);
        QVERIFY(cliProcess.waitForFinished(10000));
        QCOMPARE(cliProcess.exitCode(), 0);
        const QString out = QString::fromUtf8(cliProcess.readAllStandardOutput());
        // The version line is compared whole, its line end included, because scripts may read it.
        // Of the help only a part is looked for, so its wording can grow.
        if (arguments.first() == QLatin1String("--version"))
            QCOMPARE(out, output);
        else
            QVERIFY2(out.contains(output), qPrintable(out));
    }

    void badInputFailsWithAMessage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // Each message is a part of what standard error must hold. RANGES in it stands for the
        // path of the file that the test writes for the row.
        QTest::newRow("IPv6 bound") << QStringList{"scan", "::1", "127.3.0.1"} << "::1 is not an IPv4 address";
        QTest::newRow("text bound") << QStringList{"scan", "abc", "127.3.0.1"} << "abc is not an IPv4 address";
        // An invisible tag character (past the first plane) is shown escaped, as a bidirectional
        // override is.
        QTest::newRow("tag character in a bound") << QStringList{"scan", "abc\U000E0041", "127.3.0.1"}
                                                  << "abc\\U000e0041 is not an IPv4 address";
        QTest::newRow("tag character in an address") << QStringList{"devices", "add", "10.0.0.1\U000E0041\u202e"}
                                                     << "10.0.0.1\\U000e0041\\u202e is not a miner address";
        QTest::newRow("one bound") << QStringList{"scan", "127.3.0.1"} << "usage: ravikhub-cli scan";
        QTest::newRow("bad format") << QStringList{"scan", "127.3.0.1", "127.3.0.2", "--format", "xml"} << "unknown format xml";
        QTest::newRow("unknown command") << QStringList{"dance"} << "unknown command dance";
        QTest::newRow("lone address") << QStringList{"scan", "127.3.0.1", "127.3.0.0/30"}
                                      << "ravikhub-cli scan: 127.3.0.1 has no last address";
        QTest::newRow("bad network") << QStringList{"scan", "127.3.0.0/40"} << "127.3.0.0/40 is not an IPv4 network";
        // A /8 holds 2 to the power of 24 addresses, 16777216. The limit of 1048576 is 2 to the
        // power of 20, exactly one /12.
        QTest::newRow("too many addresses") << QStringList{"scan", "127.0.0.0/8"}
                                            << "the ranges hold 16777216 addresses; at most 1048576";
        QTest::newRow("update bad range") << QStringList{"update", "127.3.0.9-127.3.0.1", "--version", "1"}
                                          << "127.3.0.9-127.3.0.1: the first address comes after the last";
        QTest::newRow("update bad format") << QStringList{"update", "127.3.0.0/30", "--version", "1", "--format", "xml"}
                                           << "unknown format xml (text or json)";
        QTest::newRow("format after =") << QStringList{"scan", "127.3.0.0/30", "--format=xml"} << "unknown format xml (table, json or csv)";
        QTest::newRow("short format") << QStringList{"scan", "127.3.0.0/30", "-f", "xml"} << "unknown format xml (table, json or csv)";
        QTest::newRow("nothing at all") << QStringList{} << "Usage: ravikhub-cli scan|update|action|pools|runs|monitor|devices ...";
        QTest::newRow("misspelt command") << QStringList{"scna", "127.3.0.0/30"} << "ravikhub-cli: unknown command scna (did you mean scan?)";
        QTest::newRow("misspelt option") << QStringList{"update", "127.3.0.0/30", "--install", "1", "--paralel", "2"}
                                         << "ravikhub-cli update: unknown option --paralel (did you mean --parallel?)";
        QTest::newRow("long option with one dash") << QStringList{"action", "127.3.0.0/30", "reboot", "-yes"}
                                                   << "ravikhub-cli action: unknown option -yes (did you mean --yes?)";
        QTest::newRow("option without its value") << QStringList{"update", "127.3.0.0/30", "--install"} << "ravikhub-cli update: --install needs a value";
        QTest::newRow("flag with a value") << QStringList{"update", "127.3.0.0/30", "--install", "1", "--force=yes"}
                                           << "ravikhub-cli update: --force takes no value";
        QTest::newRow("two versions to install") << QStringList{"update", "127.3.0.0/30", "--install", "1", "--version", "2"}
                                                 << "ravikhub-cli update: give one firmware version to install (--install V)";
        QTest::newRow("no version to install") << QStringList{"update", "127.3.0.0/30"} << "ravikhub-cli update: --install V is required";
        QTest::newRow("two actions") << QStringList{"action", "reboot", "127.3.0.0/30", "pause"}
                                     << "ravikhub-cli action: give one action, not reboot and pause";
        QTest::newRow("misspelt action") << QStringList{"action", "127.3.0.0/30", "rebot"}
                                         << "ravikhub-cli action: give the action: restart, pause, resume, start, reboot or locate, not rebot "
                                            "(did you mean reboot?)";
        // The expected text stops after the colon because the system's own reason follows.
        QTest::newRow("from a file that is not there") << QStringList{"scan", "--from", "/nonexistent/ranges"}
                                                       << "ravikhub-cli scan: cannot read /nonexistent/ranges: ";
        QTest::newRow("a pair on a line of the file") << QStringList{"action", "locate", "--from", "RANGES:127.3.0.9\n127.3.0.1 127.3.0.2"}
                                                      << "ravikhub-cli action: RANGES, line 2: 127.3.0.1 127.3.0.2 is not an address, "
                                                         "ADDRESS/PREFIX or FIRST-LAST";
        QTest::newRow("a file without ranges") << QStringList{"action", "locate", "--from", "RANGES:# nothing yet\n\n"}
                                               << "ravikhub-cli action: RANGES, it names no address or range";
        // Both would read the same standard input, so the command refuses instead of taking ranges
        // for passwords.
        QTest::newRow("pool passwords and ranges on standard input") << QStringList{"pools", "--from", "-", "--pool", "stratum+tcp://127.0.0.1:1,u"}
                                                                     << "standard input holds the pool passwords: give --from a file";
        QTest::newRow("devices without action") << QStringList{"devices"} << "ravikhub-cli devices: no action given";
        QTest::newRow("devices unknown action") << QStringList{"devices", "flush"} << "ravikhub-cli devices: unknown action flush";
        QTest::newRow("devices add nothing") << QStringList{"devices", "add"} << "add needs at least one address";
        QTest::newRow("devices list with an address") << QStringList{"devices", "list", "10.0.0.1"} << "list takes no arguments";
        // The first address is good and the second is not. The test also expects an empty stored
        // list, so one bad argument must keep the good ones from being added.
        QTest::newRow("devices octet too large") << QStringList{"devices", "add", "10.0.0.1", "10.0.0.256"}
                                                 << "10.0.0.256 is not a miner address (A.B.C.D or A.B.C.D:PORT)";
        // A leading zero is refused rather than interpreted: some parsers read 010 as octal 8,
        // which would be another miner.
        QTest::newRow("devices leading zero") << QStringList{"devices", "add", "10.0.0.010"} << "10.0.0.010 is not a miner address";
        QTest::newRow("devices IPv6") << QStringList{"devices", "remove", "::1"} << "::1 is not a miner address";
        QTest::newRow("devices range") << QStringList{"devices", "add", "10.0.0.0/24"} << "10.0.0.0/24 is not a miner address";
        // Ports run from 1 to 65535; this row and the next are the values just outside.
        QTest::newRow("devices port 0") << QStringList{"devices", "add", "10.0.0.1:0"} << "10.0.0.1:0 is not a miner address";
        QTest::newRow("devices port too large") << QStringList{"devices", "add", "10.0.0.1:65536"} << "10.0.0.1:65536 is not";
        QTest::newRow("devices empty port") << QStringList{"devices", "add", "10.0.0.1:"} << "10.0.0.1: is not a miner address";
        QTest::newRow("devices control character") << QStringList{"devices", "add", "10.0.0.1\x1b[2J"}
                                                   << "10.0.0.1\\x1b[2J is not a miner address";
        // The instance's name becomes part of paths: nothing that steers one elsewhere.
        const QString instanceRule = QStringLiteral("ravikhub-cli devices: --instance takes the NAME of ravikhub-agent@NAME: 1 to 64 "
                                                    "letters, digits and - _ . : (no \"..\", no \".\" first), not ");
        QTest::newRow("instance with a path separator") << QStringList{"devices", "list", "--instance", "site/../../etc"}
                                                        << instanceRule + "site/../../etc";
        QTest::newRow("instance that is ..") << QStringList{"devices", "list", "--instance=.."} << instanceRule + "..";
        QTest::newRow("instance holding ..") << QStringList{"devices", "add", "10.0.0.1", "--instance", "a..b"} << instanceRule + "a..b";
        QTest::newRow("instance starting with a dot") << QStringList{"devices", "list", "--instance", ".hidden"} << instanceRule + ".hidden";
        QTest::newRow("instance with a control character") << QStringList{"devices", "list", "--instance", "site\x1b[2J"}
                                                           << instanceRule + "site\\x1b[2J";
        QTest::newRow("instance systemd would escape") << QStringList{"devices", "list", "--instance", "site a"} << instanceRule + "site a";
        QTest::newRow("instance escaped by systemd") << QStringList{"devices", "list", "--instance", "site\\x2da"}
                                                     << instanceRule + "site\\x2da";
        QTest::newRow("instance not ASCII") << QStringList{"devices", "list", "--instance", "sit\u00e9"} << instanceRule + "sit\u00e9";
        // 65 letters are one more than allowed. The message repeats the first 64 and then three
        // dots, so an overlong name cannot flood it.
        QTest::newRow("instance too long") << QStringList{"devices", "list", "--instance", QString(65, QLatin1Char('a'))}
                                           << instanceRule + QString(64, QLatin1Char('a')) + "...";
        // An equals sign with nothing behind it is an empty value and breaks the naming rule; the
        // next row, with no value at all, gets a different message.
        QTest::newRow("instance empty") << QStringList{"devices", "list", "--instance="} << instanceRule;
        QTest::newRow("instance without its name") << QStringList{"devices", "list", "--instance"}
                                                   << "ravikhub-cli devices: --instance needs a value";
        QTest::newRow("two instances") << QStringList{"devices", "list", "--instance", "a", "--instance", "b"}
                                       << "ravikhub-cli devices: give --instance once";
        QTest::newRow("devices misspelt option") << QStringList{"devices", "list", "--servce"}
                                                 << "ravikhub-cli devices: unknown option --servce (did you mean --service?)";
        // monitor stores its arguments: the same rule, and no host is ever looked up.
        QTest::newRow("monitor with a host name") << QStringList{"monitor", "127.0.0.2", "localhost"}
                                                  << "ravikhub-cli monitor: localhost is not a miner address (A.B.C.D or A.B.C.D:PORT)";
        QTest::newRow("monitor with two hosts in one") << QStringList{"monitor", "anything@127.0.0.3"}
                                                       << "ravikhub-cli monitor: anything@127.0.0.3 is not a miner address";
        QTest::newRow("monitor with a port and a host") << QStringList{"monitor", "127.0.0.2:80@127.0.0.3"}
                                                        << "ravikhub-cli monitor: 127.0.0.2:80@127.0.0.3 is not a miner address";
    }
    void badInputFailsWithAMessage()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // Has to come first: it puts the real path into the arguments, and the expected message
        // then gets the same path in place of RANGES.
        const QString file = withRangesFile(&arguments);
        if (!file.isEmpty())
            message.replace(QStringLiteral("RANGES"), file);
        QProcess cliProcess;
        cliProcess.start(cli(), arguments);
        QVERIFY(cliProcess.waitForFinished(10000));
        // A wrong command line, by its exit status.
        QCOMPARE(cliProcess.exitCode(), 2);
        // The complaint belongs on standard error alone, so that a script reading standard output
        // never takes it for a result.
        QVERIFY(cliProcess.readAllStandardOutput().isEmpty());
        const QString err = QString::fromUtf8(cliProcess.readAllStandardError());
        QVERIFY2(err.contains(message), qPrintable(err));
        // A wrong command line is said before anything is loaded: no credential store was
        // asked. (A --from file is read by the command, once it runs.)
        if (!arguments.contains(QLatin1String("--from")))
            QVERIFY2(!err.contains(QLatin1String("Credential store")), qPrintable(err));
        // Nothing was stored by a wrong command line.
        QVERIFY(storedList().isEmpty());
    }

    // The forms an operator types, through the real command against the simulator's five miners
    // (127.3.0.1 S19 2024.06.1, .10 S19j Pro 2024.09.0, .20 L7 2025.01.2, .30 S21 2024.06.1,
    // .40 S19 2024.09.0). Dry runs only: nothing here may change a miner.
    void formsTargetsAndDryRuns_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QStringList>("shown");   // on standard output
        QTest::addColumn<QStringList>("unshown"); // nowhere
        QTest::addColumn<QString>("error");       // on standard error
        // The model filter ignores case but compares the whole name: s19 matches the two S19 and
        // not the S19j Pro on .10. The count on standard error is of the miners found before
        // filtering, hence 5.
        QTest::newRow("values after = and short forms, model in any case")
            << QStringList{"scan", "--port=18090", "-f", "csv", "127.3.0.1-127.3.0.40", "--model", "s19"} << 0
            << QStringList{"\"127.3.0.1:18090\",\"S19\"", "\"127.3.0.40:18090\",\"S19\""} << QStringList{"127.3.0.10", "S21"}
            << "Probed 40 of 40 address(es), 5 miner(s) found";
        // The first expected text spans two lines, so it also proves that .1 comes directly before
        // .10.
        QTest::newRow("the action word first, a dry run")
            << QStringList{"action", "reboot", "127.3.0.1-127.3.0.40", "--port", "18090", "--dry-run"} << 0
            << QStringList{"127.3.0.1:18090  S19  2024.06.1\n127.3.0.10:18090  S19j Pro  2024.09.0\n",
                           "Dry run: would send \"reboot\" to 5 miner(s); nothing was sent.\n"}
            << QStringList{"Sending", "Summary"} << QString();
        // The two ranges together cover .1 to .40, so five miners are found. Only the one on .20
        // runs 2025.01.2, which gives "1 of 5".
        QTest::newRow("the action word between ranges, by firmware")
            << QStringList{"action", "127.3.0.1/32", "locate", "127.3.0.2-127.3.0.40", "--port=18090", "-n", "--firmware", "2025.01.2"} << 0
            << QStringList{"1 of 5 miner(s) found match the filters.\n127.3.0.20:18090  L7  2025.01.2\n",
                           "Dry run: would send \"locate\" to 1 miner(s); nothing was sent."}
            << QStringList{"127.3.0.1:", "127.3.0.10:"} << QString();
        // The file's lines: a comment, a blank line, a lone address, a range with a CRLF end;
        // a bare pair on the command line is still a range.
        QTest::newRow("ranges from a file, the dry run as JSON")
            << QStringList{"update", "--from", "RANGES:# site A\n127.3.0.10\n\n127.3.0.25-127.3.0.30\r\n", "--install", "2025.02.0",
                           "--dry-run", "--format=json", "--port", "18090", "127.3.0.39", "127.3.0.40"}
            << 0
            << QStringList{R"([{"address":"127.3.0.10:18090","model":"S19j Pro","fwVersion":"2024.09.0","outcome":"planned","reason":null},)"
                           R"({"address":"127.3.0.30:18090","model":"S21","fwVersion":"2024.06.1","outcome":"planned","reason":null},)"
                           R"({"address":"127.3.0.40:18090","model":"S19","fwVersion":"2024.09.0","outcome":"planned","reason":null}])"}
            << QStringList{"Dry run", "127.3.0.1:"} << QString();
        // No miner left to act on is a failure, status 1, and not the status 2 of a wrong command
        // line. With two filters the message names both.
        QTest::newRow("filters that leave no miner")
            << QStringList{"action", "127.3.0.1-127.3.0.40", "--port", "18090", "--model", "T9", "--firmware", "2025.01.2", "reboot"} << 1
            << QStringList{} << QStringList{"Sending"} << "None of the 5 miner(s) found is of model T9 and on firmware 2025.01.2.";
        QTest::newRow("an action as JSON")
            << QStringList{"action", "127.3.0.20/32", "locate", "--port", "18090", "--format", "json"} << 0
            << QStringList{R"([{"address":"127.3.0.20:18090","outcome":"succeeded","reason":null}])"} << QStringList{"Dry run"} << QString();
        // The fleet offers two versions and 2099.1 is neither. That "logging in" appears nowhere
        // shows that the run stops before it opens a session with any miner.
        QTest::newRow("a version offered to none, said once before any login")
            << QStringList{"update", "127.3.0.1-127.3.0.40", "--port", "18090", "--install", "2099.1"} << 1 << QStringList{}
            << QStringList{"logging in", "Install"}
            << "ravikhub-cli update: version 2099.1 is offered for none of the 5 miner(s) found; offered: 2025.01.2, 2025.02.0.";
        // Even the line of the miner that succeeded is left out; only the closing summary remains
        // on standard output.
        QTest::newRow("quiet: failures and the summary only")
            << QStringList{"action", "127.3.0.20/32", "locate", "--port", "18090", "-q"} << 0
            << QStringList{"Summary: 1 succeeded, 0 failed, 0 skipped, 0 not started"}
            << QStringList{"Scanning", "Probed", "Sending", "miner(s) done", "127.3.0.20"} << QString();
        // run() gives the command an empty standard input, so this row succeeds only if a dry run
        // can do without the pool passwords.
        QTest::newRow("pools dry run asks no password")
            << QStringList{"pools", "127.3.0.40/32", "--port", "18090", "--pool", "stratum+tcp://127.0.0.1:3333,u", "-n"} << 0
            << QStringList{"Dry run: would send \"change pools\" to 1 miner(s); nothing was sent."} << QStringList{"Password"} << QString();
    }
    void formsTargetsAndDryRuns()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(QStringList, shown);
        QFETCH(QStringList, unshown);
        QFETCH(QString, error);
        withRangesFile(&arguments);
        const auto [code, out, err] = run(arguments);
        QVERIFY2(code == exitCode, qPrintable(out + err));
        for (const QString &text : std::as_const(shown))
            QVERIFY2(out.contains(text), qPrintable(out));
        // With JSON, standard output holds the document and nothing else.
        if (arguments.contains(QStringLiteral("json")) || arguments.contains(QStringLiteral("--format=json")))
            QVERIFY2(tryParseJson(out.toUtf8()).has_value(), qPrintable(out));
        // Looked for on both streams, so that a text cannot slip through by moving from one to the
        // other.
        for (const QString &text : std::as_const(unshown))
            QVERIFY2(!out.contains(text) && !err.contains(text), qPrintable(out + err));
        // A row whose error is QString() checks nothing here, since every text contains the empty
        // one.
        QVERIFY2(err.contains(error), qPrintable(err));
    }

    // A range this machine has no route to fails with that reason instead of an empty list.
    // Only where no interface but loopback exists (the network namespace of the test run), so
    // that no probe can leave the machine.
    void unroutedRangeFailsWithAWord()
    {
        const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
        // Every interface must be loopback. One that is present but not in use also makes the test
        // skip, which errs on the side of sending no probes.
        const bool loopbackOnly = std::all_of(interfaces.cbegin(), interfaces.cend(), [](const QNetworkInterface &interface) {
            return interface.flags().testFlag(QNetworkInterface::IsLoopBack);
        });
        if (!loopbackOnly)
            QSKIP("needs a network namespace with loopback alone: a probe here could leave the machine");
        // A /30 is four addresses, the 4 in the expected message. The command line itself is
        // right, so the status is 1, not 2.
        const Run r = run({"scan", "10.255.255.0/30"});
        QCOMPARE(r.exitCode, 1);
        QVERIFY2(r.err.contains(QStringLiteral("Network scan failed: no route to any of the 4 address(es) (")), qPrintable(r.err));
        QCOMPARE(r.out, QString());
    }

    // The miner password from a file, for hosts without a credential store: the file is
    // checked before anything runs, and its password is the one the miners get.
    void passwordFileComesFirst_data()
    {
        QTest::addColumn<QString>("naming");  // --password-file FILE, --password-file=FILE or the variable
        QTest::addColumn<int>("mode");        // -1: a FIFO
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused by the miner") << "option" << 0600 << QByteArray("not-the-password\n") << 1
                                              << "The miner password was refused by 1 miner(s): 127.3.0.1:18090";
        // Owner-read alone is enough as a mode, and the line end, CR LF here, is not part of the
        // password: the miner accepts it.
        QTest::newRow("the miners' own, after =") << "option=" << 0400 << QByteArray("tegul\r\n") << 0 << QString();
        QTest::newRow("from the environment") << "variable" << 0600 << QByteArray("not-the-password") << 1
                                              << "The miner password was refused by 1 miner(s): 127.3.0.1:18090";
        // The right password but readable by the group: the command refuses with status 2 instead
        // of using it. The next row does the same for the bit of all others.
        QTest::newRow("open to the group") << "option" << 0640 << QByteArray("tegul") << 2
                                           << ": open to other users (mode 0640): make it readable by its owner only (chmod 600)";
        QTest::newRow("open to others, from the environment")
            << "variable" << 0604 << QByteArray("tegul") << 2
            << "ravikhub-cli: RAVIKHUB_MINER_PASSWORD_FILE PATH: open to other users (mode 0604)";
        // Opening a FIFO for reading normally waits until somebody writes to it. The command must
        // refuse it by its kind instead of hanging.
        QTest::newRow("a FIFO is never waited on") << "option" << -1 << QByteArray() << 2 << ": not a regular file";
        // One line end at the very end is dropped, as in the first two rows; one in the middle is
        // a control character and refuses the file.
        QTest::newRow("two lines") << "option" << 0600 << QByteArray("tegul\nsecond") << 2 << ": holds a control character";
    }
    void passwordFileComesFirst()
    {
        QFETCH(QString, naming);
        QFETCH(int, mode);
        QFETCH(QByteArray, content);
        QFETCH(int, exitCode);
        QFETCH(QString, error);
        QTemporaryDir directory;
        const QString path = directory.filePath(QStringLiteral("miner_password"));
        if (mode < 0) {
            // With mode 0600 the permissions are in order, so the kind of file is the only reason
            // left to refuse it.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
            file.close();
            // Set after writing, for two reasons: the umask could narrow a mode given at creation,
            // and a file of mode 0400 could not have been opened for writing.
            QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0);
        }
        QStringList arguments{"action", "127.3.0.1/32", "locate", "--port", "18090"};
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        if (naming == QLatin1String("variable")) {
            environment.insert(QStringLiteral("RAVIKHUB_MINER_PASSWORD_FILE"), path);
        } else if (naming == QLatin1String("option=")) {
            // Here the option comes last, behind the range and the action word; the other form is
            // inserted right after "action". Both places have to work.
            arguments << QStringLiteral("--password-file=") + path;
        } else {
            arguments.insert(1, QStringLiteral("--password-file"));
            arguments.insert(2, path);
        }
        const auto [code, out, err] = run(arguments, environment);
        QVERIFY2(code == exitCode, qPrintable(out + err));
        QVERIFY2(err.contains(QString(error).replace(QStringLiteral("PATH"), path)), qPrintable(err));
        // When the file is refused with status 2, standard output must not even mention a
        // password: the refusal goes to standard error.
        QVERIFY(!out.contains(QLatin1String("password")) || exitCode != 2);
        // Checked in every row, but telling where the file holds this text: the refusal by the
        // miner must be reported without repeating what was sent.
        QVERIFY(!(out + err).contains(QLatin1String("not-the-password")));
        // A credential store out of reach is said once, not once per secret.
        QVERIFY2(err.count(QStringLiteral("credential store"), Qt::CaseInsensitive) <= 1, qPrintable(err));
    }

    // ---- devices: the stored set of monitored miners -----------------------------------

    void devicesChangeTheStoredSet()
    {
        // One story in steps: each command starts from the list the one before it left in the
        // preferences. With none stored yet, list prints nothing and still succeeds.
        Run r = run({"devices", "list"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QString());

        // Duplicates, stored or given twice, are ignored; the order of addition is kept.
        r = run({"devices", "add", "10.0.0.7", "10.0.0.5:8080", "10.0.0.7"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("added 10.0.0.7\nadded 10.0.0.5:8080\nalready monitored 10.0.0.7\n"
                                       "A running agent takes the change on SIGHUP (systemctl reload ravikhub-agent).\n"));
        // The form "Add to Monitoring" writes and the agent reads.
        QCOMPARE(storedList(), QStringLiteral(R"(["10.0.0.7","10.0.0.5:8080"])"));

        r = run({"devices", "add", "10.0.0.5:8080"});
        QCOMPARE(r.exitCode, 0);
        // The advice to reload the agent is missing here because nothing changed; it is printed
        // only after a real change.
        QCOMPARE(r.out, QStringLiteral("already monitored 10.0.0.5:8080\n"));
        // Port 80 is where a miner answers unless told: one miner, one entry.
        r = run({"devices", "add", "10.0.0.7:80"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("already monitored 10.0.0.7:80\n"));

        // Removing an address that is not in the list is no error. It is reported, the others are
        // removed, and the status stays 0.
        r = run({"devices", "remove", "10.0.0.7", "10.0.0.9"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("removed 10.0.0.7\nnot monitored 10.0.0.9\n"
                                       "A running agent takes the change on SIGHUP (systemctl reload ravikhub-agent).\n"));
        r = run({"devices", "list"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.out, QStringLiteral("10.0.0.5:8080\n"));

        // A list written by the application is read as it is, hand-made duplicates included.
        store(QStringLiteral(R"(["10.0.0.1","10.0.0.2","10.0.0.1"])"));
        r = run({"devices", "remove", "10.0.0.1"});
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(storedList(), QStringLiteral(R"(["10.0.0.2"])"));
    }

    void devicesLeaveAnUnusableListAlone_data()
    {
        QTest::addColumn<QString>("stored");
        QTest::addColumn<QString>("message");
        QTest::newRow("not JSON") << "[10.0.0.1, 10.0.0.2]" << "FormatException: ";
        QTest::newRow("not a list") << R"({"ip":"10.0.0.1"})" << "The stored monitored miners are not a list";
        QTest::newRow("an element not a text") << R"(["10.0.0.1",7])"
                                               << "The stored monitored miners hold an element that is not a text";
    }
    void devicesLeaveAnUnusableListAlone()
    {
        QFETCH(QString, stored);
        QFETCH(QString, message);
        store(stored);
        // One command that reads and one that would write: neither may replace a list it cannot
        // understand, as that would lose what the user has there.
        for (const QStringList &arguments : {QStringList{"devices", "list"}, QStringList{"devices", "add", "10.0.0.3"}}) {
            const Run r = run(arguments);
            // Status 1 and not 2, because the command line is right and the stored data is not.
            // The message names the entry and the file so that the user can mend it.
            QCOMPARE(r.exitCode, 1);
            QCOMPARE(r.out, QString());
            QVERIFY2(r.err.startsWith(QStringLiteral("ravikhub-cli devices: ") + message), qPrintable(r.err));
            QVERIFY2(r.err.contains(QStringLiteral(": correct or remove the entry monitored_miners in ") + testsupport::preferencesFile()),
                     qPrintable(r.err));
            QCOMPARE(storedList(), stored);
        }
    }

    // The real commands against the simulator's miners: pools reads the pool passwords from its
    // standard input, prints none of them, and the miner holds the pools afterwards; action
    // pauses a miner, which says so in its summary.
    void poolsAndActionOnTheFleet()
    {
        QProcess pools;
        pools.start(cli(), {"pools", "127.3.0.10", "127.3.0.10", "--port", "18090", "--pool", "stratum+tcp://127.0.0.1:3333,wallet.rig",
                            "--pool", "stratum+tcp://127.0.0.1:3334,backup"});
        QVERIFY(pools.waitForStarted(5000));
        // One line for each --pool, in the same order. The channel is closed afterwards so that
        // the command sees the end of its input.
        pools.write("pool-secret-one\npool-secret-two\n");
        pools.closeWriteChannel();
        QVERIFY(pools.waitForFinished(30000));
        const QByteArray printed = pools.readAllStandardOutput() + pools.readAllStandardError();
        QVERIFY2(pools.exitCode() == 0, printed.constData());
        QVERIFY2(printed.contains("1 of 1 miner(s) done."), printed.constData());
        // Both passwords begin with this text, so one search covers them on both streams.
        QVERIFY(!printed.contains("pool-secret"));
        const Json settings = getJson(QStringLiteral("http://127.3.0.10:18090/api/v1/settings"));
        // The miner has three pool places. Two were given, so the third has to come back empty, as
        // nulls, and not with an earlier pool left in it.
        const Json expected = Json::array({{{"url", "stratum+tcp://127.0.0.1:3333"}, {"user", "wallet.rig"}, {"pass", "pool-secret-one"}},
                                           {{"url", "stratum+tcp://127.0.0.1:3334"}, {"user", "backup"}, {"pass", "pool-secret-two"}},
                                           {{"url", nullptr}, {"user", nullptr}, {"pass", nullptr}}});
        // Compared as text, so the order of the members counts as well as their values.
        QCOMPARE(toCompactJson(settings["miner"]["pools"]), toCompactJson(expected));

        const Run paused = run({"action", "127.3.0.20", "127.3.0.20", "--port", "18090", "pause"});
        QCOMPARE(paused.exitCode, 0);
        const Json summary = getJson(QStringLiteral("http://127.3.0.20:18090/api/v1/summary"));
        QCOMPARE(toQString(summary["miner"]["miner_status"]["miner_state"]), QStringLiteral("paused"));
    }

    // On a terminal, pools asks for each password on standard error and the terminal never
    // shows what is typed; the interrupt key there ends it before anything is sent. The
    // terminal's settings come back either way.
    void poolsAsksUnseenOnATerminal_data()
    {
        QTest::addColumn<bool>("interrupted");
        QTest::addColumn<QByteArray>("answer"); // to the question before the run
        QTest::newRow("typed, then yes") << false << QByteArray("y\r");
        // Enter alone takes the default of "[y/N]", which is no.
        QTest::newRow("typed, then no") << false << QByteArray("\r");
        QTest::newRow("interrupted at the prompt") << true << QByteArray();
    }
    void poolsAsksUnseenOnATerminal()
    {
        QFETCH(bool, interrupted);
        QFETCH(QByteArray, answer);
        const bool sent = answer == "y\r";
        PseudoTerminal pty;
        QVERIFY(pty.open());
        const tcflag_t before = pty.localModes();
        // The comparison at the end proves something only if a fresh terminal starts with echo,
        // line editing and signal keys all on.
        QCOMPARE(before, tcflag_t(ECHO | ICANON | ISIG));

        // Taken just before the command because the rows share this miner: the first row really
        // changes its pools, and the later rows must leave what that one set.
        const Json poolsBefore = getJson(QStringLiteral("http://127.3.0.30:18090/api/v1/settings"))["miner"]["pools"];
        QProcess command;
        pty.attach(command);
        command.start(cli(), {"pools", "127.3.0.30", "127.3.0.30", "--port", "18090", "--pool", "stratum+tcp://127.0.0.1:3335,tty.rig",
                            "--pool", "stratum+tcp://127.0.0.1:3336,tty.backup"});
        QVERIFY(command.waitForStarted(5000));
        QByteArray &shown = pty.shown;
        const auto showsWithin = [&](const QByteArray &text, int milliseconds) { return pty.showsWithin(text, milliseconds); };
        const auto type = [&](const QByteArray &keys) { QVERIFY(pty.type(keys)); };
        QVERIFY2(showsWithin("Password for pool 1 (stratum+tcp://127.0.0.1:3335): ", 20000), shown.constData());
        if (interrupted) {
            // The interrupt key arrives in the middle of an unfinished password. 130 is the usual
            // status for it, 128 plus 2, the number of SIGINT.
            type("tty-secret\x03");
            QVERIFY(command.waitForFinished(10000));
            QCOMPARE(command.exitCode(), 130);
            QVERIFY2(showsWithin("Interrupted: nothing was sent.", 5000), shown.constData());
        } else {
            // The erase key takes back a character: "tty-secret-onX" becomes "tty-secret-one".
            type("tty-secret-onX\x7f" "e\r");
            QVERIFY2(showsWithin("Password for pool 2 (stratum+tcp://127.0.0.1:3336): ", 10000), shown.constData());
            type("tty-secret-two\r");
            // A disruptive run asks first, naming its miners.
            QVERIFY2(showsWithin("Send \"change pools\" to 1 miner(s) (127.3.0.30:18090)? [y/N] ", 20000), shown.constData());
            // For the row with no, this is only Enter: the command says that nothing was done and
            // ends with status 1, although both passwords were given.
            type(answer);
            QVERIFY(command.waitForFinished(30000));
            QVERIFY2(showsWithin(sent ? "1 of 1 miner(s) done." : "Nothing was done.", 5000), shown.constData());
            QCOMPARE(command.exitCode(), sent ? 0 : 1);
        }
        // Every password typed here begins with this text, and shown holds the whole session, so a
        // single moment with echo left on would be found.
        QVERIFY2(!shown.contains("tty-secret"), shown.constData());
        QCOMPARE(pty.localModes(), before);
        const Json pools = getJson(QStringLiteral("http://127.3.0.30:18090/api/v1/settings"))["miner"]["pools"];
        if (!sent) {
            QCOMPARE(toCompactJson(pools), toCompactJson(poolsBefore));
        } else {
            QVERIFY(pools[0]["pass"] == "tty-secret-one");
            QVERIFY(pools[1]["pass"] == "tty-secret-two");
        }
    }

    // 100 miners on a terminal of 24 rows, half of them refusing the password: the progress
    // view redraws one block in place, never taller than the terminal, and ends with the
    // right totals.
    void progressFitsTheTerminal_data()
    {
        QTest::addColumn<bool>("colour");
        QTest::newRow("failures in red") << true;
        QTest::newRow("NO_COLOR") << false;
    }
    void progressFitsTheTerminal()
    {
        QFETCH(bool, colour);
        // Every second miner refuses the password, which makes 50 of 100 fail: more failure lines
        // than 24 rows can hold, which is what the view has to cope with.
        Simulator sim({"--miners", "100", "--first", "127.3.4.1", "--last", "127.3.4.100", "--port", "18096", "--update-port", "18097",
                          "--wrong-password-every", "2",
                       // A login of 10 ms makes the run outlast a few redraws however fast the machine.
                       "--login-delay", "10"});
        QVERIFY(sim.ready());

        constexpr int kRows = 24;
        PseudoTerminal pty;
        QVERIFY(pty.open(kRows, 80));
        QProcess command;
        pty.attach(command);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // Removed first, since the environment of the test run may set it, and the row with
        // colours would then fail for no reason of the command's.
        environment.remove(QStringLiteral("NO_COLOR"));
        if (!colour)
            environment.insert(QStringLiteral("NO_COLOR"), QStringLiteral("1"));
        command.setProcessEnvironment(environment);
        // One at a time: the run outlasts a few redraws (one every 100 ms).
        command.start(cli(), {"action", "127.3.4.1-127.3.4.100", "locate", "--port", "18096", "--parallel", "1"});
        QVERIFY(command.waitForStarted(5000));
        // The wait also keeps reading. Left unread, the redraws would fill the terminal's buffer
        // and stop the command half-way.
        QVERIFY2(pty.showsWithin("Summary: ", 60000), pty.shown.constData());
        // The wait above runs the event loop: the process may have been seen to end there.
        QVERIFY(command.state() == QProcess::NotRunning || command.waitForFinished(10000));
        // Takes what was printed between the summary and the end of the process.
        pty.readAvailable();
        QCOMPARE(command.exitCode(), 1);

        const QByteArray &shown = pty.shown;
        const qsizetype start = shown.indexOf("at a time.");
        const qsizetype end = shown.indexOf(" of 100 miner(s) done.");
        QVERIFY2(start > 0 && end > start, shown.constData());
        // The view begins on the line after the one that ends the announcement with "at a time."
        // and stops at the first closing count of the 100 miners.
        const qsizetype viewStart = shown.indexOf('\n', start) + 1;
        const QByteArray view = shown.mid(viewStart, end - viewStart);
        // Each block moves back over exactly the lines of the one before, and none is taller
        // than the rows above the cursor's.
        static const QRegularExpression back(QStringLiteral("\x1b\\[(\\d+)F"));
        const QString text = QString::fromUtf8(view);
        // Where the current block begins. The sequence searched for, escape, bracket, a number and
        // F, moves the cursor up that many lines to the first column.
        qsizetype blockStart = 0;
        int blocks = 0;
        for (const QRegularExpressionMatch &move : back.globalMatch(text)) {
            // Counts the line ends since the last move back. A block of 5 lines must be followed
            // by a move of 5: a smaller number would leave old lines standing above, a larger one
            // would overwrite output from before the view.
            const qsizetype lines = QStringView(text).mid(blockStart, move.capturedStart() - blockStart).count(QLatin1Char('\n'));
            // On 24 rows, 23 line ends put the cursor on the last row. One more would scroll the
            // top of the block out of reach of the move back.
            QVERIFY2(lines <= kRows - 1, qPrintable(text));
            QCOMPARE(move.captured(1).toLongLong(), lines);
            blockStart = move.capturedEnd();
            ++blocks;
        }
        // More failed than fit: the rest are counted in one line.
        QVERIFY2(blocks >= 2 && text.contains(QStringLiteral("... and ")), qPrintable(text));
        // The sequence before the totals clears the screen from the cursor down, so a shorter
        // block leaves nothing of a longer one behind.
        QVERIFY2(text.contains(QStringLiteral("\x1b[J50 done, 50 failed, 0 running, 0 waiting")), qPrintable(text));
        QVERIFY2(shown.contains("50 of 100 miner(s) done."), shown.constData());
        // Must be there with colours and must be absent without. The next check widens the second
        // half: with NO_COLOR set, no red appears anywhere.
        QCOMPARE(shown.contains("\x1b[31m127.3.4.2:18096  failed: Wrong Miner Password\x1b[0m"), colour);
        QCOMPARE(shown.contains("\x1b[31m"), colour);
    }

    // A run over miners interrupted as operators do: the first SIGINT lets the miner at work
    // finish and prints the summary; a kill -9 loses nothing of what was recorded, and
    // --resume goes on with the miners that did not succeed, none flashed twice.
    void interruptedAndKilledRunsLoseNothing()
    {
        QTemporaryDir state;
        // Commands started from here inherit both variables, so the journals of their runs go to
        // the temporary directory and not to the user's own.
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.path()));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(state.path()));
        // Takes the variables out again on every way out, including the early return of a failed
        // check, so that later tests do not point into a deleted directory.
        const auto restore = qScopeGuard([] {
            qunsetenv("XDG_STATE_HOME");
            qunsetenv("XDG_RUNTIME_DIR");
        });
        // Three miners taking 1.5, 3 and 4.5 s per upload; the catalogue and images of the
        // simulator already running (the same models and versions).
        Simulator slow({"--miners", "3", "--first", "127.3.2.1", "--last", "127.3.2.3", "--port", "18094", "--update-port", "18095",
                           "--versions", "2025.01.2,2025.02.0", "--upload-time", "1500"});
        QVERIFY(slow.ready());
        const QString runs = state.path() + QStringLiteral("/ravikhub/runs");
        // The lines of the newest journal, or none while there is no file yet, so that a test can
        // poll it from before the run begins. The empty part behind the last line end is dropped;
        // what is left is one line for the run, one for each miner dealt with and, when the run
        // ends in order, one for the totals.
        const auto journalLines = [&] {
            const QStringList files = QDir(runs).entryList({QStringLiteral("*.jsonl")}, QDir::Files, QDir::Time);
            if (files.isEmpty())
                return QByteArrayList();
            QFile file(runs + QLatin1Char('/') + files.first());
            QByteArrayList lines = file.open(QIODevice::ReadOnly) ? file.readAll().split('\n') : QByteArrayList();
            lines.removeAll(QByteArray());
            return lines;
        };
        // One miner at a time makes the order certain: .1 is recorded before .2 starts, and .3
        // starts last. Both signals below rely on that.
        const QStringList over{"update", "127.3.2.1-127.3.2.3", "--port", "18094", "--parallel", "1"};
        const QStringList update = over + QStringList{"--install", "2025.02.0"};

        QProcess interrupted;
        interrupted.start(cli(), over + QStringList{"--version", "2025.01.2"});
        QVERIFY(interrupted.waitForStarted(5000));
        // The interrupt comes once the second miner is at work (its upload takes 3 s): waiting
        // for the first miner's line alone could let it land before the second one starts.
        QByteArray printed;
        QTRY_VERIFY_WITH_TIMEOUT((printed += interrupted.readAllStandardOutput()).contains("127.3.2.2:18094    0%  logging in"), 20000);
        QCOMPARE(journalLines().size(), 2); // the first line and the first miner's
        ::kill(pid_t(interrupted.processId()), SIGINT);
        QVERIFY(interrupted.waitForFinished(20000));
        printed += interrupted.readAllStandardOutput() + interrupted.readAllStandardError();
        // A normal exit with 130, not a death by signal, shows that the command caught the
        // interrupt and closed the run itself.
        QVERIFY2(interrupted.exitStatus() == QProcess::NormalExit && interrupted.exitCode() == 130, printed.constData());
        QVERIFY2(printed.contains("Interrupted: no further miner starts; 1 miner(s) at work finish."), printed.constData());
        QVERIFY2(printed.contains("Summary: 2 succeeded, 0 failed, 0 skipped, 1 not started; cancelled"), printed.constData());
        QCOMPARE(journalLines().size(), 5); // and the third miner's "not started", and the totals

        // Clears the first run's journal so that the newest file, and the count of lines polled
        // below, can only be the next run's.
        QDir(runs).removeRecursively();
        QProcess killed;
        killed.start(cli(), update);
        QVERIFY(killed.waitForStarted(5000));
        // Two lines are the one for the run and the one for the first miner. The next wait then
        // looks for the second miner in the middle of its upload.
        QTRY_COMPARE_WITH_TIMEOUT(journalLines().size(), 2, 20000);
        // The second miner took its image (it runs the new version) but its answer, and so its
        // line, is seconds away: the kill comes in between.
        QTRY_COMPARE_WITH_TIMEOUT(toQString(getJson(QStringLiteral("http://127.3.2.2:18094/api/v1/info"))["fw_version"]),
                                  QStringLiteral("2025.02.0"), 5000);
        killed.kill(); // SIGKILL: no summary, no last line
        QVERIFY(killed.waitForFinished(5000));
        // Still two lines: what was written before the kill is whole, and the second miner left no
        // trace although it already runs the new version.
        const QByteArrayList cut = journalLines();
        QCOMPARE(cut.size(), 2);
        const QString id = toQString(parseJson(cut.first())["run"]);
        const Run shown = run({"runs", "list"});
        QCOMPARE(shown.exitCode, 0);
        QVERIFY2(shown.out.contains(id + QStringLiteral("  ")) && shown.out.contains(QStringLiteral("1 of 3 miner(s) recorded, cut short")),
                 qPrintable(shown.out));

        QProcess resumed;
        // Only the run's id is given. The miners, the port and the version to install have to come
        // from what the killed run recorded.
        resumed.start(cli(), {"update", "--resume", id});
        QVERIFY(resumed.waitForFinished(30000));
        const QByteArray again = resumed.readAllStandardOutput() + resumed.readAllStandardError();
        QVERIFY2(resumed.exitCode() == 0, again.constData());
        QVERIFY2(again.contains("Resuming run " + id.toUtf8() + ": 2 miner(s) that did not succeed."), again.constData());
        // None is flashed twice: the one recorded is not in the resumed run at all, the one
        // flashed without a line is found on the version and skipped, the third is installed.
        QVERIFY2(again.contains("127.3.2.2:18094  not updated: already on 2025.02.0"), again.constData());
        // The success is .3 and the skipped one is .2. Miner .1 was recorded as done and is not
        // counted at all.
        QVERIFY2(again.contains("Summary: 1 succeeded, 0 failed, 1 skipped, 0 not started"), again.constData());
        for (int i = 1; i <= 3; ++i)
            QCOMPARE(toQString(getJson(QStringLiteral("http://127.3.2.%1:18094/api/v1/info").arg(i))["fw_version"]),
                     QStringLiteral("2025.02.0"));
    }

    void devicesWaitForTheLock()
    {
        store(QStringLiteral(R"(["10.0.0.1"])"));
        // Held through a pointer so that it can be released in the middle of the test, at reset(),
        // while the command is waiting for it.
        auto lock = std::make_unique<MonitoredListLock>(testsupport::preferencesFile());
        QVERIFY(lock->isLocked());
        QProcess add;
        add.start(cli(), {"devices", "add", "10.0.0.2"});
        QVERIFY(add.waitForStarted(5000));
        // While another process holds the lock, nothing is read or written.
        QVERIFY(!add.waitForFinished(1000));
        QCOMPARE(storedList(), QStringLiteral(R"(["10.0.0.1"])"));
        // A change made meanwhile by the holder is kept: the add is made on top of it.
        store(QStringLiteral(R"(["10.0.0.1","10.0.0.9"])"));
        // Lets the waiting command go on. Had it read the list before it got the lock, its own
        // write would now lose 10.0.0.9.
        lock.reset();
        QVERIFY(add.waitForFinished(10000));
        QCOMPARE(add.exitCode(), 0);
        QCOMPARE(storedList(), QStringLiteral(R"(["10.0.0.1","10.0.0.9","10.0.0.2"])"));
    }
};

int main(int argc, char **argv)
{
    // The test class has no default constructor, which QTEST_MAIN would need: it takes the
    // configuration directory, so a helper of the test support creates it and runs it.
    return testsupport::runWithTemporaryConfig<TestCli>(argc, argv);
}
#include "test_cli.moc"
