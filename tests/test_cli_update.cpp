/*
 * Drives the command-line update, scan, action, pools and runs commands in-process against three
 * simulated miners on loopback addresses, then checks exit codes, printed text, upload counts and
 * recorded requests. The simulator and its miners are built once and shared by the cases; before
 * each case the miners get their first identity back and a new core is made. A case usually stores
 * the miner password, alters one miner's identity, runs a command through a helper that sends
 * standard output and error to temporary files, and compares the result. The exit codes expected
 * here are 0 when every miner succeeded, 1 when some did not, and 2 for arguments or input that
 * cannot be used.
 */
#include "firmware_fixture.h"

#include "cli_command.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/miner/run_journal.h"
#include "core/ravik/ravik_update_cache.h"
#include "core/settings/memory_credential_store.h"
#include "core/settings/preferences_store.h"
#include "core/settings/settings.h"

#include "fleet_sim.h"
#include "sim_agent_endpoints.h"
#include "sim_firmware.h"

#include <QBuffer>
#include <QRegularExpression>

#include <QScopeGuard>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>
#include <QTest>

#include <cstdio>
#include <unistd.h>

using namespace ravikhub;
using namespace fleetsim;

namespace {
// The pools of the command line below, with the passwords of standard input, as the agent sends them.
const QByteArray kPoolsBody = R"({"miner":{"pools":[{"url":"stratum+tcp://127.0.0.1:3333","user":"wallet.a,b","pass":"first pool secret"},)"
                              R"({"url":"stratum+tcp://127.0.0.1:3334","user":"backup","pass":"second"},{"url":null,"user":null,"pass":null}]}})";
} // namespace

// `ravikhub-cli update` and `scan`, run in-process so that their service endpoints are the
// loopback stand-ins: update scans, selects all, installs with the stored password and
// reports by exit code and per miner; scan prints what the devices say, escaped.
class TestCliUpdate : public QObject {
    Q_OBJECT

    FleetSim *m_sim = nullptr;
    // Filled once in address order, so index i is the miner at 127.0.6.(i+1); the cases rely on
    // this when they match list[i] or rows of output to a miner.
    QList<SimMiner *> m_miners;
    // Outlives the single cores: each new core gets this same directory for its update cache, and
    // it is deleted with the test object.
    QTemporaryDir m_cacheDir;
    // Replaced by freshCore(), so references taken from it, such as its settings or event log,
    // must not be used after that call.
    std::unique_ptr<AppCore> m_core;
    // The identity that init() gives back to each miner; cases copy it and change one field to
    // make a miner behave differently.
    MinerIdentity m_identity;

    // Waits for the command with a limit of 30 seconds. If no value comes back the result is -1,
    // which equals none of the exit codes the cases expect, so a hanging command fails the
    // comparison instead of blocking the test.
    int run(const QStringList &arguments)
    {
        return firmwaretest::finish(cli::runUpdate(*m_core, arguments), std::chrono::seconds(30)).value_or(-1);
    }
    /// Runs update with its standard output going to a file; the exit code and what it
    /// wrote there.
    std::pair<int, QByteArray> runCapturingOutput(const QStringList &arguments)
    {
        // The command runs inside the lambda, after the descriptors have been redirected, so what
        // it prints from its very start is captured.
        return capturingOutput([&] { return run(arguments); });
    }
    // The counterpart for scan, with the same 30-second limit and the same -1 when no result
    // comes.
    std::pair<int, QByteArray> scanCapturingOutput(const QStringList &arguments)
    {
        return capturingOutput([&] {
            return firmwaretest::finish(cli::runScan(*m_core, arguments), std::chrono::seconds(30)).value_or(-1);
        });
    }
    // The command's exit code and standard output; its standard error is kept in m_errors.
    std::pair<int, QByteArray> capturingOutput(const std::function<int()> &command)
    {
        // Text still buffered from earlier output has to leave before the descriptors change, or
        // it would end up in the temporary files and be taken for the command's output.
        std::fflush(stdout);
        std::fflush(stderr);
        QTemporaryFile out;
        QTemporaryFile err;
        // Gives up before any descriptor has been touched, so there is nothing to restore on this
        // path.
        if (!out.open() || !err.open())
            return {-1, {}};
        // Duplicates keep the real output and error streams reachable while descriptors 1 and 2
        // point to the files; they are put back and closed below.
        const int savedOut = ::dup(STDOUT_FILENO);
        const int savedErr = ::dup(STDERR_FILENO);
        ::dup2(out.handle(), STDOUT_FILENO);
        ::dup2(err.handle(), STDERR_FILENO);
        // Nothing between the redirection and the restoring may return early, or the rest of the
        // test program would go on writing into the temporary files.
        const int code = command();
        // Flushed while the descriptors still point to the files. Done after the restoring, the
        // buffered tail of the output would reach the real terminal and be missing from the
        // result.
        std::fflush(stdout);
        std::fflush(stderr);
        ::dup2(savedOut, STDOUT_FILENO);
        ::dup2(savedErr, STDERR_FILENO);
        ::close(savedOut);
        ::close(savedErr);
        // A descriptor made by dup2 shares its file position with the original, so after the
        // command's writes both files stand at their end; without going back to 0 nothing would be
        // read.
        out.seek(0);
        err.seek(0);
        // Replaced on each call, so a case has to look at it before it captures another command.
        m_errors = err.readAll();
        return {code, out.readAll()};
    }
    // Standard error of the latest captured command. It is kept out of the returned pair because
    // only the password refusal check needs it.
    QByteArray m_errors;
    // The address range and port that the commands take as their first arguments. One port is
    // enough because initTestCase() puts all three miners on the same one.
    QStringList range() const
    {
        return {QStringLiteral("127.0.6.1"), QStringLiteral("127.0.6.3"), QStringLiteral("--port"),
                QString::number(m_miners.first()->port())};
    }

    // A new core over the same simulator: as a new run of the command.
    void freshCore()
    {
        // The cache directory stays the same from core to core, while the stored password does not
        // carry over: cases that call this in their middle store it again.
        RavikUpdateCache::Config config;
        config.directory = m_cacheDir.path();
        // The old core is destroyed before the new one is built. A plain assignment would build
        // the new one first, and two cores would briefly share the cache directory.
        m_core.reset();
        m_core = testsupport::makeCore({.endpoints = testsupport::loopbackEndpoints(m_sim->updateService().baseUrl()),
                                        .updateCache = config});
    }

private slots:
    // Runs once before all cases. A failed check here makes Qt Test skip the cases, so they can
    // take the service and the three miners for granted.
    void initTestCase()
    {
        // Moves the standard locations to test directories, so the user's own files are left
        // alone. It has to come before any code that asks for those paths.
        QStandardPaths::setTestModeEnabled(true);
        m_sim = new FleetSim(this);
        // Port 0 lets the system choose a free port; freshCore() later asks the service for its
        // base URL rather than assuming a number.
        QVERIFY(m_sim->startUpdateService(QHostAddress(QStringLiteral("127.0.0.1")), 0));
        MinerIdentity id;
        id.model = QStringLiteral("S19");
        id.platform = QStringLiteral("am2");
        id.installType = QStringLiteral("nand");
        id.password = QStringLiteral("stored secret");
        // Older than the 3.1 offered below, so each miner has an update to take.
        id.fwVersion = QStringLiteral("3.0");
        m_identity = id;
        // The image is 256 * 1024 = 262144 bytes, served by the same loopback service that lists
        // the updates.
        const QString url = serveFirmwareImage(m_sim->updateService(), QStringLiteral("/fw/a.tar"), simImageBytes(256 * 1024));
        // The offer is tied to the model, platform and install type together. A miner that differs
        // in one of them, such as the L7 in minersLeftAsTheyWereAreNamed(), finds no 3.1.
        m_sim->updateService().setUpdates({*id.model, *id.platform, *id.installType}, {{QStringLiteral("3.1"), QStringLiteral("Stock"), url}});
        quint16 port = 0;
        for (int i = 1; i <= 3; ++i) {
            m_miners << m_sim->addMiner(QHostAddress(QStringLiteral("127.0.6.%1").arg(i)), port, id);
            QVERIFY(m_miners.last());
            SimAgentEndpoints::install(*m_miners.last())->setRequireToken(true);
            port = m_miners.last()->port();
        }
    }
    // Qt Test calls this before each case and each data row, so a case that stops at a failed
    // check cannot leave a changed identity or upload count to the next one.
    void init()
    {
        // Every case starts from miners on the old version, as they were before any update.
        for (SimMiner *miner : std::as_const(m_miners)) {
            // An update changes the version a miner reports, so without this a later case would
            // find nothing left to install.
            miner->setIdentity(m_identity);
            SimFirmwareUpdate::of(*miner).reset();
        }
        // Also drops the stored password and the event log of the previous case; cases that need
        // the password must store it themselves.
        freshCore();
    }
    // Destroys the core while the simulator it was connected to still exists.
    void cleanupTestCase() { m_core.reset(); }

    // With three miners and two at a time, the third has to wait for a free place, so this also
    // covers a run that takes more than one round. Exactly one upload each means that no miner was
    // left out or flashed twice.
    void updatesEveryMiner()
    {
        const Settings &settings = m_core->settings();
        // The password has to be in the store before the run, because the command does not accept
        // it as an argument; see the exit code 2 row in failsUnlessEveryMinerUpdated_data().
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        QCOMPARE(run(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--parallel"), QStringLiteral("2")}), 0);
        for (SimMiner *miner : m_miners)
            QCOMPARE(SimFirmwareUpdate::of(*miner).uploads(), 1);
    }

    void jsonOutcomePerMiner()
    {
        // The first miner now refuses the stored password; the others take it.
        const Settings &settings = m_core->settings();
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        // Only the device changes its password; the store keeps the old one, so the login to this
        // miner is refused while the other two succeed.
        MinerIdentity refusing = m_miners.first()->identity();
        refusing.password = QStringLiteral("another secret");
        m_miners.first()->setIdentity(refusing);
        const auto [code, output] =
            runCapturingOutput(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--format"), QStringLiteral("json")});
        // Put back before the first check, since a failed QCOMPARE returns from the function at
        // once.
        refusing.password = QStringLiteral("stored secret");
        m_miners.first()->setIdentity(refusing);
        // One failure is enough for 1, although the other two miners were updated.
        QCOMPARE(code, 1);
        // One JSON document and nothing else on standard output.
        const Json list = parseJson(output);
        QVERIFY2(list.is_array() && list.size() == 3, output.constData());
        QStringList members;
        // Collected in document order, so the comparison below fails for a renamed, added or moved
        // member alike.
        for (const auto &[key, value] : list[0].items())
            members << QString::fromStdString(key);
        QCOMPARE(members, (QStringList{"address", "outcome", "reason"}));
        const QString port = QString::number(m_miners.first()->port());
        QCOMPARE(toQString(list[0]["address"]), QStringLiteral("127.0.6.1:") + port);
        QCOMPARE(toQString(list[0]["outcome"]), QStringLiteral("failed"));
        QVERIFY2(toQString(list[0]["reason"]).contains(QLatin1String("Wrong Miner Password")), output.constData());
        // Both the stored password and the one set on the device contain this word, so one search
        // covers both.
        QVERIFY(!output.contains("secret"));
        for (int i : {1, 2}) {
            QCOMPARE(toQString(list[i]["address"]), QStringLiteral("127.0.6.%1:").arg(i + 1) + port);
            QCOMPARE(toQString(list[i]["outcome"]), QStringLiteral("updated"));
            QVERIFY(list[i]["reason"].is_null());
        }
    }

    // A miner that offers no update of the chosen version is not left out silently: the
    // plain output and the JSON name it with the reason its event-log record gives.
    void minersLeftAsTheyWereAreNamed()
    {
        const Settings &settings = m_core->settings();
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        const MinerIdentity usual = m_miners.last()->identity();
        MinerIdentity other = usual;
        other.model = QStringLiteral("L7"); // the catalogue has no 3.1 for it
        m_miners.last()->setIdentity(other);
        const QString reason = QStringLiteral("No update available for version 3.1.");
        // The address with its port, as the plain output and the JSON both write it.
        const QString skipped = QStringLiteral("127.0.6.3:") + QString::number(m_miners.last()->port());
        const QStringList arguments = range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1")};

        const auto [code, output] = runCapturingOutput(arguments);
        QCOMPARE(code, 1);
        // Split into lines so that contains() below compares whole lines; text before or after the
        // expected words would make it fail.
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        QVERIFY2(lines.contains(skipped + QStringLiteral("  not updated: ") + reason), output.constData());
        // The two updated miners must not be listed under these words as well.
        QCOMPARE(lines.filter(QStringLiteral("not updated")).size(), 1);
        QVERIFY2(lines.contains(QStringLiteral("2 of 3 miner(s) updated.")), output.constData());
        // The same reason as the record the miner left in the event log.
        bool recorded = false;
        // This has to be read before freshCore() below, which destroys the core together with its
        // log.
        for (const LogRecord &record : m_core->eventLog().records())
            recorded = recorded || record.text == reason;
        QVERIFY(recorded);

        // The second half repeats the run for JSON. The first two miners are on 3.1 by now and go
        // back to 3.0 so that they can be updated again, while the last one keeps the model
        // without an offer.
        freshCore();
        for (SimMiner *miner : m_miners.mid(0, 2))
            miner->setIdentity(m_identity);
        QVERIFY(*firmwaretest::finish(m_core->settings().setMinerPassword(QStringLiteral("stored secret"))));
        const auto [jsonCode, json] = runCapturingOutput(arguments + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
        m_miners.last()->setIdentity(usual);
        QCOMPARE(jsonCode, 1);
        const Json list = parseJson(json);
        QVERIFY2(list.is_array() && list.size() == 3, json.constData());
        QCOMPARE(toQString(list[2]["address"]), skipped);
        // The plain output says "not updated" for this miner, but the JSON uses the same "failed"
        // as for a refused password; only the reason tells the two apart.
        QCOMPARE(toQString(list[2]["outcome"]), QStringLiteral("failed"));
        QCOMPARE(toQString(list[2]["reason"]), reason);
        QCOMPARE(toQString(list[0]["outcome"]), QStringLiteral("updated"));
    }

    // What a device says about itself reaches the terminal escaped, in every format; the
    // JSON keeps the exact text.
    void scanEscapesDeviceTexts_data()
    {
        // The first two columns are what the device reports, the last two what the table and CSV
        // must show. The expected texts are raw strings, so \x0d there means four visible
        // characters and not a carriage return.
        QTest::addColumn<QString>("hostname");
        QTest::addColumn<QString>("model");
        QTest::addColumn<QString>("shownHostname");
        QTest::addColumn<QString>("shownModel");
        QTest::newRow("simulator's hostile miner")
            << FleetSim::hostileHostname << FleetSim::hostileModel
            << QStringLiteral(R"(evil\x1b[2J\x1b]0;owned\x07\x0dminer-1\x0a127.0.0.99:80  S19  forged)")
            << QStringLiteral(R"(S19\x1b[8m\x0d\x0ahidden\x9b31m)");
        // Printed as it is, the carriage return would move the cursor to the start of the line and
        // the forged address would cover the real one.
        QTest::newRow("carriage return over the row") << QStringLiteral("rig\r127.0.0.1:80") << QStringLiteral("S19")
                                                      << QStringLiteral(R"(rig\x0d127.0.0.1:80)") << QStringLiteral("S19");
        QTest::newRow("tab and DEL") << QStringLiteral("a\tb\x7f") << QStringLiteral("S19\tPro")
                                     << QStringLiteral(R"(a\x09b\x7f)") << QStringLiteral(R"(S19\x09Pro)");
        // Guards against escaping too much: letters outside ASCII and the zero width non-joiner
        // U+200C are not control characters and must come through unchanged.
        QTest::newRow("normal texts unchanged") << QStringLiteral(u"\u0631\u06cc\u06af-\u200c1") << QStringLiteral("S19j Pro")
                                                << QStringLiteral(u"\u0631\u06cc\u06af-\u200c1") << QStringLiteral("S19j Pro");
    }
    // Scans the same miners once per format. Table and CSV must show the escaped texts, whereas
    // the JSON must parse back to the exact originals.
    void scanEscapesDeviceTexts()
    {
        QFETCH(QString, hostname);
        QFETCH(QString, model);
        QFETCH(QString, shownHostname);
        QFETCH(QString, shownModel);
        const MinerIdentity usual = m_miners.last()->identity();
        MinerIdentity hostile = usual;
        hostile.hostname = hostname;
        hostile.model = model;
        m_miners.last()->setIdentity(hostile);
        // Runs on each way out, including the early return of a failed check. It refers to the
        // saved identity, which is declared earlier and so is still alive then.
        const auto restore = qScopeGuard([&] { m_miners.last()->setIdentity(usual); });
        // No character a terminal acts on, but the line ends.
        const auto controls = [](const QString &text) {
            // Counts the characters below 0x20 and those from 0x7f to 0x9f, which takes in DEL and
            // the one-character form of the escape sequences such as 0x9b. Both line end
            // characters are left out because CSV rows end with them; each format checks them
            // separately.
            qsizetype n = 0;
            for (const QChar c : text)
                n += (c.unicode() < 0x20 && c != QLatin1Char('\n') && c != QLatin1Char('\r')) || (c.unicode() >= 0x7f && c.unicode() <= 0x9f);
            return n;
        };

        const auto [tableCode, table] = scanCapturingOutput(range());
        QCOMPARE(tableCode, 0);
        const QString tableText = QString::fromUtf8(table);
        QCOMPARE(controls(tableText), 0);
        // The table ends its lines with a line feed alone, so a carriage return could only have
        // come from a device.
        QVERIFY(!tableText.contains(QLatin1Char('\r')));
        const QStringList rows = tableText.split(QLatin1Char('\n'));
        // A line feed let through from a hostname or model would add a row and make this 6 or
        // more.
        QCOMPARE(rows.size(), 5); // heading, three miners, nothing after the last line end
        // Row 0 is the heading, so the third miner, the one with the changed identity, is in row
        // 3.
        QVERIFY2(rows[3].startsWith(QStringLiteral("127.0.6.3:")), table.constData());
        QVERIFY2(rows[3].contains(shownHostname) && rows[3].contains(shownModel), table.constData());

        freshCore();
        const auto [csvCode, csv] = scanCapturingOutput(range() + QStringList{QStringLiteral("--format"), QStringLiteral("csv")});
        QCOMPARE(csvCode, 0);
        const QString csvText = QString::fromUtf8(csv);
        QCOMPARE(controls(csvText), 0);
        // Heading and three miners give four line ends, each a carriage return with a line feed.
        // An unescaped one from a device would raise one of the two counts to 5.
        QCOMPARE(csvText.count(QLatin1Char('\n')), 4);
        QCOMPARE(csvText.count(QLatin1Char('\r')), 4);
        // The opening quote, the whole escaped model and the closing quote with its comma are
        // matched together, so the field cannot hold more or less than that.
        QVERIFY2(csvText.contains(QLatin1Char('"') + shownModel + QStringLiteral("\",")), csv.constData());

        freshCore();
        const auto [jsonCode, json] = scanCapturingOutput(range() + QStringList{QStringLiteral("--format"), QStringLiteral("json")});
        QCOMPARE(jsonCode, 0);
        // The last character is the line end after the document and is cut off. As controls() does
        // not count line feeds, the next check looks for them in the rest.
        QCOMPARE(controls(QString::fromUtf8(json).chopped(1)), 0);
        QVERIFY(!json.chopped(1).contains('\n'));
        const Json list = parseJson(json);
        // Compared with the text the device sent, not with the shown form: JSON has its own
        // escaping, which the parser undoes.
        QCOMPARE(toQString(list[2]["hostname"]), hostname);
        QCOMPARE(toQString(list[2]["model"]), model);
    }

    // `action` and `pools`: every miner found gets the agent's request, logged in with the
    // stored password; the pool passwords come from standard input, one line per --pool, and
    // are never printed; a line per miner that failed; 0 only when every miner did it.
    void actionsAndPools_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<bool>("firstRefuses");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("path"); // the request every miner gets; empty: none is sent
        // The user of the first pool contains a comma on purpose. Only the first comma separates
        // URL and user, so "wallet.a,b" must arrive whole, as kPoolsBody has it.
        const QStringList twoPools{QStringLiteral("pools"), QStringLiteral("--pool"), QStringLiteral("stratum+tcp://127.0.0.1:3333,wallet.a,b"),
                                   QStringLiteral("--pool"), QStringLiteral("stratum+tcp://127.0.0.1:3334,backup")};
        QTest::newRow("restart") << QStringList{QStringLiteral("action"), QStringLiteral("restart")} << QByteArray() << false << 0
                                 << QStringLiteral("/api/v1/mining/restart");
        QTest::newRow("locate, one miner refuses the password")
            << QStringList{QStringLiteral("action"), QStringLiteral("locate")} << QByteArray() << true << 1 << QStringLiteral("/api/v1/find-miner");
        // The first line ends with a carriage return and line feed, the second with a line feed
        // alone; neither may become part of the password.
        QTest::newRow("pools with their passwords") << twoPools << QByteArray("first pool secret\r\nsecond\n") << false << 0
                                                    << QStringLiteral("/api/v1/settings");
        QTest::newRow("pools, the last line without its end") << twoPools << QByteArray("first pool secret\nsecond") << false << 0
                                                              << QStringLiteral("/api/v1/settings");
        // From here on the rows are refused with 2, and their empty path makes the expected number
        // of matching requests 0 for each miner.
        QTest::newRow("unknown action") << QStringList{QStringLiteral("action"), QStringLiteral("dance")} << QByteArray() << false << 2 << QString();
        QTest::newRow("no action") << QStringList{QStringLiteral("action")} << QByteArray() << false << 2 << QString();
        QTest::newRow("a pool password missing") << twoPools << QByteArray("first pool secret\n") << false << 2 << QString();
        // A line of 2000 characters must be refused as a whole; a shortened password sent to the
        // miners would be worse than an error.
        QTest::newRow("a pool password too long") << twoPools << QByteArray(2000, 'x') + "\nsecond\n" << false << 2 << QString();
        QTest::newRow("pool without a user") << QStringList{QStringLiteral("pools"), QStringLiteral("--pool"), QStringLiteral("stratum+tcp://127.0.0.1:3333")}
                                             << QByteArray("x\n") << false << 2 << QString();
        // mid(1) drops the leading "pools" and appends the two --pool pairs a second time. Four
        // password lines are given, so the number of pools is the only thing wrong.
        QTest::newRow("four pools") << twoPools + twoPools.mid(1) << QByteArray("a\nb\nc\nd\n") << false << 2 << QString();
        QTest::newRow("no pool") << QStringList{QStringLiteral("pools")} << QByteArray() << false << 2 << QString();
    }
    void actionsAndPools()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QByteArray, input);
        QFETCH(bool, firstRefuses);
        QFETCH(int, code);
        QFETCH(QString, path);
        QVERIFY(*firmwaretest::finish(m_core->settings().setMinerPassword(QStringLiteral("stored secret"))));
        // Copied before the change, because the guard below puts this identity back whether or not
        // the row made the miner refuse.
        const MinerIdentity usual = m_miners.first()->identity();
        if (firstRefuses) {
            MinerIdentity refusing = usual;
            refusing.password = QStringLiteral("another secret");
            m_miners.first()->setIdentity(refusing);
        }
        const auto restore = qScopeGuard([&] { m_miners.first()->setIdentity(usual); });
        // The simulator keeps requests from earlier rows, which would otherwise be counted as sent
        // by this command.
        for (SimMiner *miner : m_miners)
            miner->clearRequests();

        // The first word only chooses the function to call and is taken off the list. {"action",
        // "restart"} becomes the address range followed by "restart".
        const QString command = arguments.takeFirst();
        arguments = range() + arguments;
        // Stands in for standard input, so the passwords of the row are read without touching the
        // input of the test process.
        QBuffer standardInput(&input);
        QVERIFY(standardInput.open(QIODevice::ReadOnly));
        // The task is both created and finished inside the capture, so messages printed while the
        // arguments are checked are caught too, and the arguments and buffer outlive it.
        const auto [exitCode, output] = capturingOutput([&] {
            auto task = command == QLatin1String("pools") ? cli::runPools(*m_core, arguments, &standardInput) : cli::runAction(*m_core, arguments);
            return firmwaretest::finish(std::move(task), std::chrono::seconds(30)).value_or(-1);
        });
        QCOMPARE(exitCode, code);
        const QStringList lines = QString::fromUtf8(output).split(QLatin1Char('\n'));
        for (int i = 0; i < m_miners.size(); ++i) {
            const QList<RecordedRequest> requests = m_miners[i]->requests();
            // Filtered by method and path, so that the login and the requests of the scan do not
            // count.
            const qsizetype sent = std::count_if(requests.begin(), requests.end(), [&](const RecordedRequest &r) {
                return r.method == "POST" && r.path == path;
            });
            // The condition binds tighter than the question mark: 0 for an empty path or for the
            // first miner when it refuses, otherwise 1. A refused login must stop the actual
            // request from being sent.
            QCOMPARE(sent, path.isEmpty() || (firstRefuses && i == 0) ? 0 : 1);
        }
        // A refused command line has no failures or summary per miner to compare.
        if (code == 2)
            return;
        const QString first = QStringLiteral("127.0.6.1:") + QString::number(m_miners.first()->port());
        // The filtered list is compared as a whole, so a second failure line, or one for a miner
        // that succeeded, is noticed as well.
        QCOMPARE(lines.filter(QStringLiteral("  failed: ")),
                 firstRefuses ? QStringList{first + QStringLiteral("  failed: Wrong Miner Password")} : QStringList());
        QVERIFY2(lines.contains(QStringLiteral("%1 of 3 miner(s) done.").arg(firstRefuses ? 2 : 3)), output.constData());
        // The refusal is also summed up on standard error, with the number of miners and their
        // addresses, and must be absent when no miner refused.
        QCOMPARE(QString::fromUtf8(m_errors).split(QLatin1Char('\n')).filter(QStringLiteral("The miner password was refused by")),
                 firstRefuses ? QStringList{QStringLiteral("The miner password was refused by 1 miner(s): ") + first} : QStringList());
        // "secret" occurs in the stored password and in the first pool's password; "second" is the
        // whole password of the other pool.
        QVERIFY(!output.contains("secret") && !output.contains("second"));
        if (command == QLatin1String("pools")) {
            // The last miner is never the one that refuses, so its request can be taken for the
            // body.
            const QList<RecordedRequest> requests = m_miners.last()->requests();
            const auto sent = std::find_if(requests.begin(), requests.end(), [&](const RecordedRequest &r) { return r.path == path; });
            QVERIFY(sent != requests.end());
            // Compared byte for byte. The two pools given fill the first two places and the third
            // is sent with null members.
            QCOMPARE(sent->body, kPoolsBody);
        }
        // The log must not hold the passwords either, neither in the text of a record nor in its
        // body.
        for (const LogRecord &record : m_core->eventLog().records())
            QVERIFY(!record.text.contains(QLatin1String("secret")) && !record.body.contains(QLatin1String("secret")));
    }

    // Every run leaves a journal, a line per miner; `runs show` reads it back, and `update
    // --resume` runs its version again on the miners that did not succeed. A run cut short (its
    // process killed after an installation but before its line) loses nothing: the miner
    // flashed without a line is found on the version and skipped, never flashed twice.
    void journalAndResume()
    {
        const Settings &settings = m_core->settings();
        QVERIFY(*firmwaretest::finish(settings.setMinerPassword(QStringLiteral("stored secret"))));
        // The last miner refuses, which leaves one failure for the resumed run to pick up.
        MinerIdentity refusing = m_identity;
        refusing.password = QStringLiteral("another secret");
        m_miners.last()->setIdentity(refusing);
        const auto [code, output] = runCapturingOutput(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1")});
        QCOMPARE(code, 1);
        // Takes the run's id from the printed summary, the way a user would, to pass it to "show"
        // and --resume below.
        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral("Summary: 2 succeeded, 1 failed, 0 skipped, 0 not started \\(run ([0-9A-Za-z-]+)\\)\\."))
                .match(QString::fromUtf8(output));
        QVERIFY2(summary.hasMatch(), output.constData());
        const QString id = summary.captured(1);

        const auto [showCode, shown] = capturingOutput([&] {
            return cli::runRuns(*m_core, {QStringLiteral("show"), id, QStringLiteral("--format"), QStringLiteral("json")});
        });
        QCOMPARE(showCode, 0);
        const Json journalJson = parseJson(shown);
        QCOMPARE(toQString(journalJson["kind"]), QStringLiteral("update"));
        QCOMPARE(toQString(journalJson["target"]), QStringLiteral("3.1"));
        // The cast gives both sides the same type, which QCOMPARE requires.
        QCOMPARE(journalJson["miners"].size(), size_t(3));
        QCOMPARE(toQString(journalJson["summary"]), QStringLiteral("2 succeeded, 1 failed, 0 skipped, 0 not started"));
        QStringList outcomes;
        for (const Json &line : journalJson["outcomes"]) {
            QStringList members;
            for (const auto &[key, value] : line.items())
                members << QString::fromStdString(key);
            // The order of the members is checked too, as part of the format.
            QCOMPARE(members, (QStringList{"address", "mac", "version_before", "target", "outcome", "reason", "started", "ended"}));
            // Holds for the updated miners as well: the journal keeps the version found before the
            // installation, not the one after it.
            QCOMPARE(toQString(line["version_before"]), QStringLiteral("3.0"));
            outcomes << toQString(line["address"]).section(QLatin1Char(':'), 0, 0) + QLatin1Char(' ') + toQString(line["outcome"]);
        }
        // Lines are written as miners finish, and that order may vary in a parallel run.
        outcomes.sort();
        QCOMPARE(outcomes, (QStringList{"127.0.6.1 succeeded", "127.0.6.2 succeeded", "127.0.6.3 failed"}));

        // The password is mended: the resumed run goes to the one miner that failed.
        m_miners.last()->setIdentity(m_identity);
        // The resuming core has not seen the first run, so what it knows about it must come from
        // the journal on disk.
        freshCore();
        QVERIFY(*firmwaretest::finish(m_core->settings().setMinerPassword(QStringLiteral("stored secret"))));
        // Neither range nor version is given; both are taken from the journal of the run.
        const auto [resumedCode, resumed] = runCapturingOutput({QStringLiteral("--resume"), id});
        QVERIFY2(resumedCode == 0, resumed.constData());
        QVERIFY2(resumed.contains("Summary: 1 succeeded, 0 failed, 0 skipped, 0 not started"), resumed.constData());
        // Still 1 from the first run: a miner that succeeded is not flashed again. The last miner
        // was refused then, so its single upload belongs to the resumed run.
        QCOMPARE(SimFirmwareUpdate::of(*m_miners[0]).uploads(), 1);
        QCOMPARE(SimFirmwareUpdate::of(*m_miners[2]).uploads(), 1);

        // A run cut short: its journal has the first line and the first miner's only, while
        // the second miner was flashed and the third never reached.
        for (SimMiner *miner : std::as_const(m_miners)) {
            miner->setIdentity(m_identity);
            SimFirmwareUpdate::of(*miner).reset();
        }
        // This miner reports 3.1 while its upload count is 0, just as if it had been flashed
        // before the process died without writing its line.
        MinerIdentity flashed = m_identity;
        flashed.fwVersion = QStringLiteral("3.1");
        m_miners[1]->setIdentity(flashed);
        RunJournal::Header header;
        header.kind = QStringLiteral("update");
        header.target = QStringLiteral("3.1");
        header.started = QDateTime::currentDateTimeUtc();
        const QString port = QStringLiteral(":") + QString::number(m_miners.first()->port());
        header.miners = {QStringLiteral("127.0.6.1") + port, QStringLiteral("127.0.6.2") + port, QStringLiteral("127.0.6.3") + port};
        // Made directly through the journal class, in the directory where the commands look for
        // runs; it names all three miners but holds no outcome yet.
        auto journal = RunJournal::start(m_core->minerManager().runsDirectory(), header);
        QVERIFY(journal);
        RunJournal::Entry first;
        first.address = header.miners[0];
        first.target = header.target;
        first.outcome = QStringLiteral("succeeded");
        // The line is appended through a separate file object, so the journal holds exactly this
        // one outcome and the other two miners stay unrecorded.
        QFile file(journal->path());
        QVERIFY(file.open(QIODevice::Append));
        file.write(toCompactJson(RunJournal::entryJson(first)) + "\n");
        file.close();
        // Copied before the journal object is released, since the id is needed for the resumed
        // run.
        const QString cutId = journal->id();
        journal.reset();

        freshCore();
        QVERIFY(*firmwaretest::finish(m_core->settings().setMinerPassword(QStringLiteral("stored secret"))));
        const auto [listCode, listed] = capturingOutput([&] { return cli::runRuns(*m_core, {QStringLiteral("list")}); });
        QCOMPARE(listCode, 0);
        QVERIFY2(listed.contains(cutId.toUtf8() + "  ") && listed.contains("1 of 3 miner(s) recorded, cut short"), listed.constData());
        // The first miner has its line and is left out of the run, the second is found on 3.1 and
        // skipped, and the third is updated: 1 succeeded, 1 skipped. A skipped miner does not
        // spoil the exit code 0.
        const auto [cutCode, cutOutput] = runCapturingOutput({QStringLiteral("--resume"), cutId});
        QVERIFY2(cutCode == 0, cutOutput.constData());
        QVERIFY2(cutOutput.contains("Summary: 1 succeeded, 0 failed, 1 skipped, 0 not started"), cutOutput.constData());
        // Only the third miner may receive an upload; a count of 1 for either of the others would
        // mean a second flash.
        QCOMPARE(SimFirmwareUpdate::of(*m_miners[0]).uploads(), 0);
        QCOMPARE(SimFirmwareUpdate::of(*m_miners[1]).uploads(), 0);
        QCOMPARE(SimFirmwareUpdate::of(*m_miners[2]).uploads(), 1);
        // Nothing to resume: an unknown run, or ranges beside --resume.
        QCOMPARE(run({QStringLiteral("--resume"), QStringLiteral("19990101-000000-1")}), 1);
        // An id that is a path is refused as a wrong argument with 2, whereas a well-formed id
        // without a run gives 1.
        QCOMPARE(run({QStringLiteral("--resume"), QStringLiteral("../../etc/passwd")}), 2);
        QCOMPARE(run(range() + QStringList{QStringLiteral("--resume"), cutId}), 2);
    }

    // An empty summary marks rows whose options are refused with 2, for which no summary is
    // expected.
    void stagedOptions_data()
    {
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::addColumn<QByteArray>("summary");
        // The first miner in address order refuses the password.
        QTest::newRow("canary halts") << QStringList{QStringLiteral("--canary"), QStringLiteral("1")} << 1
                                      << QByteArray("0 succeeded, 1 failed, 0 skipped, 2 not started; halted after the canary failed on 1 miner");
        // One miner at a time makes the result certain: with more in parallel, others could
        // already have started when the first failure is counted.
        QTest::newRow("max failures") << QStringList{QStringLiteral("--max-failures"), QStringLiteral("1"), QStringLiteral("--parallel"), QStringLiteral("1")}
                                      << 1 << QByteArray("0 succeeded, 1 failed, 0 skipped, 2 not started; halted after 1 failure");
        // These rows cover the limits of the values: a canary of at least 1, a share of at most
        // 100 % and a count that must be a number.
        QTest::newRow("canary of 0") << QStringList{QStringLiteral("--canary"), QStringLiteral("0")} << 2 << QByteArray();
        QTest::newRow("share above 100 %") << QStringList{QStringLiteral("--max-failures"), QStringLiteral("101%")} << 2 << QByteArray();
        QTest::newRow("count not a number") << QStringList{QStringLiteral("--max-failures"), QStringLiteral("x")} << 2 << QByteArray();
    }
    void stagedOptions()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        QFETCH(QByteArray, summary);
        QVERIFY(*firmwaretest::finish(m_core->settings().setMinerPassword(QStringLiteral("stored secret"))));
        MinerIdentity refusing = m_identity;
        refusing.password = QStringLiteral("another secret");
        // The first miner is chosen because it is the canary, and with one at a time also the
        // first to be tried, so its refusal has to stop the run before the others.
        m_miners.first()->setIdentity(refusing);
        const auto [exit, output] = runCapturingOutput(range() + QStringList{QStringLiteral("--version"), QStringLiteral("3.1")} + extra);
        QCOMPARE(exit, code);
        if (!summary.isEmpty())
            QVERIFY2(output.contains("Summary: " + summary), output.constData());
        // Holds for each row: the first miner is refused at login, the other two are never
        // started, and wrong options stop the command before it installs anything.
        for (SimMiner *miner : std::as_const(m_miners))
            QCOMPARE(SimFirmwareUpdate::of(*miner).uploads(), 0);
    }

    void failsUnlessEveryMinerUpdated_data()
    {
        // Code 1 means that the run took place but miners were not updated, code 2 that the
        // arguments were refused.
        QTest::addColumn<QStringList>("extra");
        QTest::addColumn<int>("code");
        QTest::newRow("stored password refused") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1")} << 1;
        QTest::newRow("no such version") << QStringList{QStringLiteral("--version"), QStringLiteral("9.9")} << 1;
        QTest::newRow("no version given") << QStringList{} << 2;
        QTest::newRow("password on the command line") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--password"), QStringLiteral("x")} << 2;
        QTest::newRow("parallel below 1") << QStringList{QStringLiteral("--version"), QStringLiteral("3.1"), QStringLiteral("--parallel"), QStringLiteral("0")} << 2;
    }
    // Unlike the other update cases, this one does not store the miners' password, which is what
    // the first row needs.
    void failsUnlessEveryMinerUpdated()
    {
        QFETCH(QStringList, extra);
        QFETCH(int, code);
        // The store holds the default password, which the miners refuse.
        QList<int> before;
        // Upload counts are taken before the run and compared after it; the requests are cleared
        // so that only those of this run are looked at.
        for (SimMiner *miner : m_miners) {
            before << SimFirmwareUpdate::of(*miner).uploads();
            miner->clearRequests();
        }
        QCOMPARE(run(range() + extra), code);
        for (int i = 0; i < m_miners.size(); ++i) {
            QCOMPARE(SimFirmwareUpdate::of(*m_miners[i]).uploads(), before[i]);
            // A version the catalogue offers none of them is found before any login.
            if (QTest::currentDataTag() == QByteArray("no such version")) {
                // Logging in is a POST, so the absence of any POST shows that the stored password
                // was not tried on a miner.
                const QList<RecordedRequest> requests = m_miners[i]->requests();
                QVERIFY(std::none_of(requests.begin(), requests.end(), [](const RecordedRequest &r) { return r.method == "POST"; }));
            }
        }
    }
};

// Supplies a main() with a QCoreApplication, which is enough for the event loop and sockets and
// needs no display. The moc output is included after it because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestCliUpdate)
#include "test_cli_update.moc"
