// fleet-sim: a fleet of simulated miners, the update service and the monitoring server, on
// loopback only.
//
//   fleet-sim [--miners N] [--first A] [--last B] [--port P] [--update-port P]
//             [--bind-update ADDR] [--versions v1,v2] [--app-version V] [--monitor-port P]
//             [--page-delay MS] [--login-delay MS] [--upload-time MS] [--wrong-password-every N]
//             [--hostile-names] [--restart-time MS] [--restart-fault old|never]
//
// Prints "ready miners=N update=<url>" (and " monitoring=<url>" with --monitor-port) once
// everything listens and runs until SIGINT or SIGTERM.

#include "fleet_sim.h"
#include "sim_agent_endpoints.h"
#include "sim_firmware.h"
#include "sim_monitoring_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace fleetsim;

namespace {

// Carries a signal from the handler to the event loop: onSignal writes to the second end and the
// notifier in main reads from the first.
int signalPipe[2] = {-1, -1};

void onSignal(int)
{
    // A handler may interrupt code at nearly any point, so it does no more than write, which is
    // async-signal-safe; calling Qt from here would not be.
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(signalPipe[1], &c, 1);
}

// Exit code 2 stands for refused options or a missing signal pipe, while main returns 1 when a
// server or miner cannot listen. Being noreturn, it lets callers go on without an else.
[[noreturn]] void refuse(const QString& message)
{
    std::fprintf(stderr, "fleet-sim: %s\n", qPrintable(message));
    std::exit(2);
}

QHostAddress loopbackOption(const QCommandLineParser& parser, const QString& name)
{
    const QString text = parser.value(name);
    const QHostAddress address(text);
    if (address.isNull() || address.protocol() != QAbstractSocket::IPv4Protocol)
        refuse(QStringLiteral("--%1: not an IPv4 address: %2").arg(name, text));
    if (!isLoopbackV4(address))
        refuse(QStringLiteral("--%1: %2 is outside 127.0.0.0/8; refusing to bind").arg(name, text));
    return address;
}

quint16 portOption(const QCommandLineParser& parser, const QString& name)
{
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    // The range is checked before narrowing: 65536 would otherwise turn into 0, which asks for an
    // ephemeral port.
    if (!ok || port > 65535)
        refuse(QStringLiteral("--%1: not a port: %2").arg(name, parser.value(name)));
    return quint16(port);
}

// Firmware images are served by the update service; a few deterministic bytes stand in for a tarball.
QByteArray imageBytes(const QString& name)
{
    // The name opens the content, so two file names give two different images, and the same name
    // gives the same bytes on each run. The filler follows from the position: at size 100 it is
    // 3100 % 251 = 88.
    QByteArray bytes = "RAVIKOS-IMAGE " + name.toUtf8() + '\n';
    bytes.reserve(64 * 1024);
    while (bytes.size() < 64 * 1024)
        bytes.append(char(bytes.size() * 31 % 251));
    return bytes;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("fleet-sim"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Simulated miners and update service on loopback."));
    parser.addHelpOption();
    parser.addOptions({
        {QStringLiteral("miners"), QStringLiteral("Number of miners."), QStringLiteral("N"), QStringLiteral("10")},
        {QStringLiteral("first"), QStringLiteral("First address of the miner range."), QStringLiteral("A"), QStringLiteral("127.0.1.1")},
        {QStringLiteral("last"), QStringLiteral("Last address of the miner range."), QStringLiteral("B"), QStringLiteral("127.0.1.254")},
        {QStringLiteral("port"), QStringLiteral("Port of every miner (0 = ephemeral)."), QStringLiteral("P"), QStringLiteral("80")},
        {QStringLiteral("update-port"), QStringLiteral("Port of the update service."), QStringLiteral("P"), QStringLiteral("8080")},
        {QStringLiteral("bind-update"), QStringLiteral("Address of the update service."), QStringLiteral("ADDR"), QStringLiteral("127.0.0.1")},
        {QStringLiteral("versions"), QStringLiteral("Comma-separated firmware versions."), QStringLiteral("LIST"),
         QStringLiteral("2024.09.0,2025.01.2")},
        {QStringLiteral("app-version"), QStringLiteral("Desktop application version the update service reports."),
         QStringLiteral("V"), QStringLiteral("0.1.1")},
        {QStringLiteral("monitor-port"),
         QStringLiteral("Port of the monitoring server stand-in, on the update service's address (0 = none)."),
         QStringLiteral("P"), QStringLiteral("0")},
        {QStringLiteral("page-delay"), QStringLiteral("Milliseconds every miner waits before answering GET /."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("login-delay"), QStringLiteral("Milliseconds every miner waits before answering a login."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("upload-time"),
         QStringLiteral("Every miner takes firmware uploads, answering after 1 to 4 times MS (0 = no upload endpoint)."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("wrong-password-every"),
         QStringLiteral("Every Nth miner has another password than the default (0 = none)."), QStringLiteral("N"),
         QStringLiteral("0")},
        {QStringLiteral("restart-time"),
         QStringLiteral("Milliseconds a miner answers nothing after a firmware upload, before it reports the uploaded version."),
         QStringLiteral("MS"), QStringLiteral("0")},
        {QStringLiteral("restart-fault"),
         QStringLiteral("After a firmware upload the miners come back with their old version (old) or never (never)."),
         QStringLiteral("FAULT")},
        {QStringLiteral("hostile-names"),
         QStringLiteral("The first miner reports a host name and model holding terminal control characters.")},
        {QStringLiteral("amplify"),
         QStringLiteral("The first N miners answer info and summary with 60 MiB of empty lists (20 million values decoded)."),
         QStringLiteral("N"), QStringLiteral("0")},
    });
    parser.process(app);

    bool ok = false;
    const int count = parser.value(QStringLiteral("miners")).toInt(&ok);
    if (!ok || count < 0)
        refuse(QStringLiteral("--miners: not a count: %1").arg(parser.value(QStringLiteral("miners"))));
    const QHostAddress first = loopbackOption(parser, QStringLiteral("first"));
    const QHostAddress last = loopbackOption(parser, QStringLiteral("last"));
    const QHostAddress updateAddress = loopbackOption(parser, QStringLiteral("bind-update"));
    const quint16 port = portOption(parser, QStringLiteral("port"));
    const quint16 updatePort = portOption(parser, QStringLiteral("update-port"));
    const quint16 monitorPort = portOption(parser, QStringLiteral("monitor-port"));
    const int pageDelay = parser.value(QStringLiteral("page-delay")).toInt(&ok);
    if (!ok || pageDelay < 0)
        refuse(QStringLiteral("--page-delay: not a count of milliseconds: %1").arg(parser.value(QStringLiteral("page-delay"))));
    const int loginDelay = parser.value(QStringLiteral("login-delay")).toInt(&ok);
    if (!ok || loginDelay < 0 || loginDelay > 600000)
        refuse(QStringLiteral("--login-delay: not a count of milliseconds up to 600000: %1").arg(parser.value(QStringLiteral("login-delay"))));
    const int uploadTime = parser.value(QStringLiteral("upload-time")).toInt(&ok);
    if (!ok || uploadTime < 0 || uploadTime > 600000)
        refuse(QStringLiteral("--upload-time: not a count of milliseconds up to 600000: %1").arg(parser.value(QStringLiteral("upload-time"))));
    const int wrongPasswordEvery = parser.value(QStringLiteral("wrong-password-every")).toInt(&ok);
    if (!ok || wrongPasswordEvery < 0)
        refuse(QStringLiteral("--wrong-password-every: not a count: %1").arg(parser.value(QStringLiteral("wrong-password-every"))));
    const int restartTime = parser.value(QStringLiteral("restart-time")).toInt(&ok);
    if (!ok || restartTime < 0)
        refuse(QStringLiteral("--restart-time: not a count of milliseconds: %1").arg(parser.value(QStringLiteral("restart-time"))));
    const int amplify = parser.value(QStringLiteral("amplify")).toInt(&ok);
    if (!ok || amplify < 0)
        refuse(QStringLiteral("--amplify: not a count: %1").arg(parser.value(QStringLiteral("amplify"))));
    SimFirmwareUpdate::Restart restart = SimFirmwareUpdate::Restart::intoUploadedVersion;
    if (parser.isSet(QStringLiteral("restart-fault"))) {
        const QString fault = parser.value(QStringLiteral("restart-fault"));
        if (fault == u"old")
            restart = SimFirmwareUpdate::Restart::intoOldVersion;
        else if (fault == u"never")
            restart = SimFirmwareUpdate::Restart::never;
        else
            refuse(QStringLiteral("--restart-fault: old or never, not %1").arg(fault));
    }
    if (last.toIPv4Address() < first.toIPv4Address())
        refuse(QStringLiteral("--last %1 is below --first %2").arg(last.toString(), first.toString()));
    if (quint64(count) > quint64(last.toIPv4Address()) - first.toIPv4Address() + 1)
        refuse(QStringLiteral("%1 miners do not fit in %2-%3").arg(count).arg(first.toString(), last.toString()));
    QStringList versions = parser.value(QStringLiteral("versions")).split(u',', Qt::SkipEmptyParts);
    for (QString& v : versions)
        v = v.trimmed();

    if (::pipe(signalPipe) != 0)
        refuse(QStringLiteral("cannot create the signal pipe"));
    QSocketNotifier notifier(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &app, [] {
        char c;
        [[maybe_unused]] const auto n = ::read(signalPipe[0], &c, 1);
        QCoreApplication::quit();
    });
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    std::signal(SIGPIPE, SIG_IGN);

    FleetSim::raiseOpenFileLimit();

    FleetSim fleet;
    SimUpdateService& service = fleet.updateService();
    if (!fleet.startUpdateService(updateAddress, updatePort)) {
        std::fprintf(stderr, "fleet-sim: update service: %s\n", qPrintable(fleet.errorString()));
        return 1;
    }
    const QString updateBase = service.baseUrl().chopped(1);
    service.setVersions(versions);
    service.setRoute("GET", QStringLiteral("/updater/version.php"),
                     SimResponse::json({{"version", parser.value(QStringLiteral("app-version")).toStdString()}}));
    installFirmwareAddressEndpoint(service);

    // Answers heartbeats and keeps counts only, so a long demo does not grow.
    SimMonitoringServer monitoring;
    monitoring.setAnswerHeartbeats(true);
    monitoring.setRecordMessages(false);
    if (monitorPort != 0 && !monitoring.listen(updateAddress, monitorPort)) {
        std::fprintf(stderr, "fleet-sim: monitoring server: %s\n", qPrintable(monitoring.errorString()));
        return 1;
    }

    const bool hostileNames = parser.isSet(QStringLiteral("hostile-names"));
    const FleetSim::IdentityFor identityFor = [hostileNames, wrongPasswordEvery](int index, const QHostAddress& address) {
        MinerIdentity identity = FleetSim::defaultIdentity(index, address);
        if (hostileNames && index == 0)
            identity = FleetSim::hostileIdentity(identity);
        if (wrongPasswordEvery > 0 && index % wrongPasswordEvery == wrongPasswordEvery - 1)
            identity.password = QStringLiteral("not-the-default");
        return identity;
    };
    if (count > 0 && fleet.spreadMiners(count, first, last, port, identityFor).isEmpty()) {
        std::fprintf(stderr, "fleet-sim: miners: %s\n", qPrintable(fleet.errorString()));
        return 1;
    }

    // The endpoints a monitored miner is asked for: summary, actions, settings and logs.
    for (SimMiner* miner : fleet.miners()) {
        SimAgentEndpoints::install(*miner);
        SimFirmwareUpdate::of(*miner).setRestart(restart);
        SimFirmwareUpdate::of(*miner).setRestartTime(restartTime);
    }
    // Uploads that take a while, staggered, so that a bulk update shows rows at every stage.
    if (uploadTime > 0) {
        int index = 0;
        for (SimMiner* miner : fleet.miners())
            SimFirmwareUpdate::of(*miner).setUploadTime(uploadTime * (1 + index++ % 4));
    }
    if (amplify > 0) {
        // 60 MiB: under the usual 64 MiB bound of an answer.
        EndpointFault amplifying;
        amplifying.status = 200;
        amplifying.body = FleetSim::amplifyingAnswer(20 * 1024 * 1024);
        int index = 0;
        for (SimMiner* miner : fleet.miners()) {
            if (index++ >= amplify)
                break;
            miner->setFault(QStringLiteral("/api/v1/info"), amplifying);
            miner->setFault(QStringLiteral("/api/v1/summary"), amplifying);
        }
    }
    const auto slowDown = [&fleet](const QString &path, int delay) {
        if (delay <= 0)
            return;
        EndpointFault slow;
        slow.delay = delay;
        for (SimMiner* miner : fleet.miners())
            miner->setFault(path, slow);
    };
    slowDown(QStringLiteral("/"), pageDelay);
    slowDown(QStringLiteral("/api/v1/unlock"), loginDelay);

    // Every (model, platform, installation type) the miners report gets one update per version.
    QSet<QString> labels;
    for (SimMiner* miner : fleet.miners()) {
        const MinerIdentity& id = miner->identity();
        const SimUpdateKey key{id.model.value_or(QString()), id.platform.value_or(QString()), id.installType.value_or(QString())};
        if (!service.updates(key).isEmpty())
            continue;
        const QString label = QStringLiteral("RavikOS-%1-%2-%3")
                                  .arg(key.minerName.toLower().remove(u' '), key.platform, key.installationType);
        QList<SimUpdate> updates;
        for (const QString& version : versions) {
            const QString file = label + u'-' + version + QStringLiteral(".tar");
            updates.append({version, label, updateBase + QStringLiteral("/firmware/") + file});
            if (!labels.contains(file)) {
                labels.insert(file);
                SimResponse image = SimResponse::text(imageBytes(file), 200, "application/octet-stream");
                service.setRoute("GET", QStringLiteral("/firmware/") + file, image);
            }
        }
        service.setUpdates(key, updates);
    }

    QString ready = QStringLiteral("ready miners=%1 update=%2").arg(fleet.minerCount()).arg(updateBase);
    if (monitoring.isListening())
        ready += QStringLiteral(" monitoring=") + monitoring.hostUrl().toString();
    std::printf("%s\n", qPrintable(ready));
    std::fflush(stdout);

    const int rc = app.exec();
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    return rc;
}
