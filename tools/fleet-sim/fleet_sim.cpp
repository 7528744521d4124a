/*
 * Runs a set of simulated miners beside one update service, with the miners held in a map keyed by
 * IPv4 address. spreadMiners works out addresses and identities and passes each to addMiner, which
 * inserts a miner once it listens and gives it a callback into the update service. That callback
 * is why the miners have to be gone before the service is. Failures leave their text in m_error,
 * which a later success does not clear, so it has meaning just after a failed call.
 */
#include "fleet_sim.h"

#include "sim_firmware.h"

#include <sys/resource.h>

namespace fleetsim {

FleetSim::FleetSim(QObject* parent)
    : QObject(parent)
{
}

// The miners are deleted here, while m_updateService is still alive. Left to QObject's own child
// deletion they would outlive it, as members are destroyed before the base class destructor runs.
FleetSim::~FleetSim() { clearMiners(); }

quint64 FleetSim::raiseOpenFileLimit(quint64 atLeast)
{
    struct rlimit limit {};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 0;
    if (atLeast > limit.rlim_max) {
        const struct rlimit wanted {rlim_t(atLeast), rlim_t(atLeast)};
        if (::setrlimit(RLIMIT_NOFILE, &wanted) == 0)
            return atLeast;
    }
    if (limit.rlim_cur < limit.rlim_max) {
        // The limit is read back after setting it, so the result is what the system granted: with
        // a soft limit of 1024 and a hard one of 4096 this returns 4096, or 1024 if the raise
        // failed.
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
        ::getrlimit(RLIMIT_NOFILE, &limit);
    }
    return limit.rlim_cur;
}

MinerIdentity FleetSim::defaultIdentity(int index, const QHostAddress& address)
{
    static const char* const models[] = {"S19", "S19j Pro", "L7", "S21"};
    static const char* const platforms[] = {"xil", "aml", "bbb"};
    static const char* const installTypes[] = {"nand", "sd"};
    static const char* const builds[] = {"ravik", "ravik-pro"};
    static const char* const versions[] = {"2024.06.1", "2024.09.0", "2025.01.2"};

    const quint32 ip = address.toIPv4Address();
    MinerIdentity id;
    // The tables are walked at different paces so that combinations vary: index 7 gives S21, aml,
    // nand, ravik-pro and 2024.09.0. The index must not be negative, as a negative remainder would
    // read before the table.
    id.model = QString::fromLatin1(models[index % 4]);
    id.platform = QString::fromLatin1(platforms[index % 3]);
    id.installType = QString::fromLatin1(installTypes[(index / 3) % 2]);
    id.buildName = QString::fromLatin1(builds[(index / 4) % 2]);
    id.fwVersion = QString::fromLatin1(versions[index % 3]);
    id.hostname = QStringLiteral("miner-%1").arg(index + 1);
    id.mac = QStringLiteral("02:00:%1:%2:%3:%4")
                 .arg((ip >> 24) & 0xff, 2, 16, QLatin1Char('0'))
                 .arg((ip >> 16) & 0xff, 2, 16, QLatin1Char('0'))
                 .arg((ip >> 8) & 0xff, 2, 16, QLatin1Char('0'))
                 .arg(ip & 0xff, 2, 16, QLatin1Char('0'));
    return id;
}

const QString FleetSim::hostileHostname =
    QStringLiteral("evil\x1b[2J\x1b]0;owned\x07\rminer-1\n127.0.0.99:80  S19  forged");
// The literal is split after \x9b because a hex escape takes in as many hex digits as follow, so
// the 31 would become part of it.
const QString FleetSim::hostileModel = QStringLiteral("S19\x1b[8m\r\nhidden\x9b" "31m");

MinerIdentity FleetSim::hostileIdentity(MinerIdentity base)
{
    base.hostname = hostileHostname;
    base.model = hostileModel;
    return base;
}

QByteArray FleetSim::amplifyingAnswer(int values)
{
    QByteArray text = R"({"model":"Ravik R1","junk":[)";
    text.reserve(text.size() + 3 * qsizetype(values) + 2);
    for (int i = 1; i < values; ++i)
        text += "[],";
    text += "[]]}";
    return text;
}

bool FleetSim::startUpdateService(const QHostAddress& address, quint16 port)
{
    if (!m_updateService.listen(address, port)) {
        m_error = m_updateService.errorString();
        return false;
    }
    return true;
}

SimMiner* FleetSim::addMiner(const QHostAddress& address, quint16 port, const MinerIdentity& identity)
{
    const quint32 key = address.toIPv4Address();
    if (m_miners.contains(key)) {
        m_error = QStringLiteral("a miner already listens at %1").arg(address.toString());
        return nullptr;
    }
    auto* miner = new SimMiner(identity, this);
    if (!miner->listen(address, port)) {
        m_error = QStringLiteral("%1: %2").arg(address.toString(), miner->errorString());
        delete miner;
        return nullptr;
    }
    m_miners.insert(key, miner);
    // An uploaded image of the update service's restarts the miner into that image's version.
    SimFirmwareUpdate::of(*miner).setVersionOf([this](QByteArrayView image) { return m_updateService.versionOfImage(image); });
    return miner;
}

QList<SimMiner*> FleetSim::spreadMiners(int count, const QHostAddress& first, const QHostAddress& last, quint16 port,
                                        const IdentityFor& identityFor)
{
    if (count <= 0)
        return {};
    if (first.protocol() != QAbstractSocket::IPv4Protocol || last.protocol() != QAbstractSocket::IPv4Protocol) {
        m_error = QStringLiteral("the miner range must be IPv4");
        return {};
    }
    const quint64 a = first.toIPv4Address();
    const quint64 b = last.toIPv4Address();
    if (b < a || b - a + 1 < quint64(count)) {
        m_error = QStringLiteral("%1 miners do not fit in %2-%3").arg(count).arg(first.toString(), last.toString());
        return {};
    }
    const quint64 span = b - a;
    QList<SimMiner*> placed;
    placed.reserve(count);
    for (int i = 0; i < count; ++i) {
        const quint64 offset = count == 1 ? 0 : (quint64(i) * span) / quint64(count - 1);
        const QHostAddress address(quint32(a + offset));
        const MinerIdentity identity = identityFor ? identityFor(i, address) : defaultIdentity(i, address);
        SimMiner* m = addMiner(address, port, identity);
        if (!m)
            return {};
        placed.append(m);
    }
    return placed;
}

void FleetSim::removeMiner(const QHostAddress& address)
{
    delete m_miners.take(address.toIPv4Address());
}

void FleetSim::clearMiners()
{
    qDeleteAll(m_miners);
    m_miners.clear();
}

} // namespace fleetsim
