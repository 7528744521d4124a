// The one command vocabulary (core/miner/miner_action.h) as both fronts read it: the agent
// from a server message (parseServerCommand, then server_command::run), the window and
// ravikhub-cli from a MinerAction. The same command goes to the same path with the same
// method and the same body, byte for byte and member for member.

#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/miner/miner_action.h"
#include "core/monitor/server_command.h"

#include <QTest>

#include <variant>

using namespace ravikhub;

Q_DECLARE_METATYPE(ravikhub::MinerAction)

namespace {

/// JSON text written with ' for ".
QByteArray json(QByteArray text)
{
    return text.replace('\'', '"');
}

/// A miner request as the wire carries it: "null" for a request of no body.
struct Request {
    QString path;
    QByteArray method;
    QByteArray body;
};

/// What the agent sends for a server message (server_command::run): a simple command
/// through `DeviceRecord::sendCommand` with its row's path and method, a settings change through
/// `MinerClient::writeSettings` (POST "settings") with its body. `network` stands for the
/// miner's current network settings read before a DNS change.
std::optional<Request> agentRequest(const QByteArray &message, const Json &network = Json())
{
    using namespace server_command;
    const QString settings = QStringLiteral("settings");
    const ServerCommand command = parseServerCommand(parseJson(message));
    if (const auto *simple = std::get_if<Simple>(&command))
        return Request{QLatin1String(MinerCommand::of(simple->kind).path), MinerCommand::of(simple->kind).method, "null"};
    if (const auto *pools = std::get_if<ChangePools>(&command))
        return Request{settings, "POST", toCompactJson(settingsChange(*pools))};
    if (const auto *password = std::get_if<ChangePassword>(&command))
        return Request{settings, "POST", toCompactJson(settingsChange(*password))};
    if (const auto *preset = std::get_if<ChangePreset>(&command))
        return Request{settings, "POST", toCompactJson(settingsChange(*preset))};
    if (const auto *dns = std::get_if<ChangeDns>(&command))
        return Request{settings, "POST", toCompactJson(settingsChange(*dns, network))};
    return std::nullopt;
}

/// What the window and ravikhub-cli send for an action (performAction) after a login with
/// `password`: a settings change through `writeSettings`, any other through `command` with the
/// action's path and method and no body.
Request actionRequest(const MinerAction &action, const QString &password)
{
    if (action.changesSettings())
        return Request{QStringLiteral("settings"), "POST", toCompactJson(action.body(password))};
    return Request{action.path(), action.command().method, "null"};
}

} // namespace

class TestCommandVocabulary : public QObject {
    Q_OBJECT
private slots:
    // Every command both fronts offer: the server's message and the action go out the same.
    void bothFrontsSendTheSameRequest_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<MinerAction>("action");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        const auto simple = [](const char *word, MinerActionKind kind, const char *path) {
            QTest::newRow(word) << json("{'command':'" + QByteArray(word) + "'}") << MinerAction::simple(kind)
                                << QString::fromLatin1(path) << QByteArray("null");
        };
        simple("restart", MinerActionKind::Restart, "mining/restart");
        simple("pause", MinerActionKind::Pause, "mining/pause");
        simple("resume", MinerActionKind::Resume, "mining/resume");
        simple("start", MinerActionKind::Start, "mining/start");
        simple("reboot", MinerActionKind::Reboot, "system/reboot");
        simple("find-miner", MinerActionKind::Locate, "find-miner");
        const QByteArray twoPools = json(
            "{'miner':{'pools':[{'url':'stratum+tcp://127.0.0.1:3333','user':'wallet.rig','pass':'pool-secret-1'},"
            "{'url':'stratum+tcp://127.0.0.1:3334','user':'backup','pass':''},{'url':null,'user':null,'pass':null}]}}");
        // The server's members in another order, and a pool of none: the body keeps its own.
        QTest::newRow("change_pools")
            << json("{'command':'change_pools','pools':{'pool3':{},'pool2':{'pass':'','user':'backup','url':'stratum+tcp://127.0.0.1:3334'},'pool1':"
                          "{'user':'wallet.rig','url':'stratum+tcp://127.0.0.1:3333','pass':'pool-secret-1'}}}")
            << MinerAction::changePools({{QStringLiteral("stratum+tcp://127.0.0.1:3333"), QStringLiteral("wallet.rig"), QStringLiteral("pool-secret-1")},
                                         {QStringLiteral("stratum+tcp://127.0.0.1:3334"), QStringLiteral("backup"), QString()}})
            << QStringLiteral("settings") << twoPools;
        QTest::newRow("change_pools, three")
            << json("{'command':'change_pools','pools':{'pool1':{'url':'a','user':'b','pass':'c'},'pool2':{'url':'d','user':'e','pass':'f'},"
                          "'pool3':{'url':'g','user':'h','pass':'\u00e9'}}}")
            << MinerAction::changePools({{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c")},
                                         {QStringLiteral("d"), QStringLiteral("e"), QStringLiteral("f")},
                                         {QStringLiteral("g"), QStringLiteral("h"), QStringLiteral("\u00e9")}})
            << QStringLiteral("settings")
            << json("{'miner':{'pools':[{'url':'a','user':'b','pass':'c'},{'url':'d','user':'e','pass':'f'},"
                          "{'url':'g','user':'h','pass':'\xc3\xa9'}]}}");
        QTest::newRow("change_password")
            << json("{'new_password':'new-secret-pw','command':'change_password','current_password':'stored-pw'}")
            << MinerAction::changePassword(QStringLiteral("new-secret-pw")) << QStringLiteral("settings")
            << json("{'password':{'current':'stored-pw','pw':'new-secret-pw'}}");
    }
    void bothFrontsSendTheSameRequest()
    {
        QFETCH(QByteArray, message);
        QFETCH(MinerAction, action);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        const std::optional<Request> agent = agentRequest(message);
        QVERIFY(agent);
        const Request front = actionRequest(action, QStringLiteral("stored-pw"));
        QCOMPARE(agent->path, path);
        QCOMPARE(front.path, path);
        QCOMPARE(agent->method, QByteArray("POST"));
        QCOMPARE(front.method, QByteArray("POST"));
        QCOMPARE(agent->body, body);
        QCOMPARE(front.body, body);
        QCOMPARE(action.path(), path);
    }

    // The commands only the server sends, with their bodies; the members the server gives
    // are copied as they are, whatever their kind.
    void serverOnlyBodies_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("preset, default switcher")
            << json("{'command':'change_preset','preset':'1400','preset_switcher':null}")
            << json("{'miner':{'overclock':{'preset':'1400','preset_switcher':{'enabled':false,'top_preset':null,"
                          "'decrease_temp':75,'rise_temp':55,'check_time':300,'autochange_top_preset':false,'ignore_fan_speed':false,'min_preset':null}}}}");
        QTest::newRow("preset, given switcher")
            << json("{'preset_switcher':{'z':1,'enabled':true},'command':'change_preset','preset':'eco'}")
            << json("{'miner':{'overclock':{'preset':'eco','preset_switcher':{'z':1,'enabled':true}}}}");
        QTest::newRow("dns")
            << json("{'command':'change_dns','dns':['1.1.1.1',8]}")
            << json("{'network':{'dhcp':false,'ipaddress':'127.0.0.5','netmask':null,'gateway':'127.0.0.1','hostname':'rig','dnsservers':['1.1.1.1','8']}}");
        QTest::newRow("pools of other kinds")
            << json("{'command':'change_pools','pools':{'pool1':{'url':5,'user':null,'pass':{'a':[1]}},'pool2':{},'pool3':{'extra':1}}}")
            << json("{'miner':{'pools':[{'url':5,'user':null,'pass':{'a':[1]}},{'url':null,'user':null,'pass':null},"
                          "{'url':null,'user':null,'pass':null}]}}");
    }
    void serverOnlyBodies()
    {
        QFETCH(QByteArray, message);
        QFETCH(QByteArray, body);
        const Json network = parseJson(json("{'hostname':'rig','gateway':'127.0.0.1','ipaddress':'127.0.0.5','dhcp':true}"));
        const std::optional<Request> agent = agentRequest(message, network);
        QVERIFY(agent);
        QCOMPARE(agent->path, QStringLiteral("settings"));
        QCOMPARE(agent->body, body);
    }

    // Each row answers to its own words only: the server's word to the agent, the command
    // line's to the fronts, and none to the other's.
    void eachWordNamesOneCommand()
    {
        for (int i = 0; i <= int(MinerActionKind::ChangeDns); ++i) {
            const MinerCommand &row = MinerCommand::of(MinerActionKind(i));
            QCOMPARE(int(row.kind), i);
            QCOMPARE(MinerCommand::ofServerWord(row.serverWord), &row);
            QCOMPARE(QByteArray(row.method), QByteArray("POST"));
            QCOMPARE(row.changesSettings(), !*row.actionWord);
            if (*row.actionWord)
                QCOMPARE(MinerAction::simpleKindOf(QLatin1String(row.actionWord)), row.kind);
        }
        QCOMPARE(MinerAction::simpleKindOf(QStringLiteral("find-miner")), std::nullopt);
        QCOMPARE(MinerAction::simpleKindOf(QStringLiteral("change_pools")), std::nullopt);
        QVERIFY(!agentRequest(json("{'command':'locate'}")));
        QVERIFY(!agentRequest(json("{'command':'Restart'}")));
    }
};

QTEST_GUILESS_MAIN(TestCommandVocabulary)
#include "test_command_vocabulary.moc"
