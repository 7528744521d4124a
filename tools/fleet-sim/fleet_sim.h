#pragma once

#include "sim_miner.h"
#include "sim_update_service.h"

#include <QMap>

namespace fleetsim {

// The update service and any number of miners, each on its own listening server.
class FleetSim : public QObject {
    Q_OBJECT
public:
    using IdentityFor = std::function<MinerIdentity(int index, const QHostAddress& address)>;

    explicit FleetSim(QObject* parent = nullptr);
    ~FleetSim() override;

    // Raises the soft limit of open files to the hard limit; a large fleet needs one
    // descriptor per listening miner plus one per open connection. With `atLeast` above the
    // hard limit, raises that too where the process may (root), else stops at the hard limit.
    // Returns the new soft limit.
    static quint64 raiseOpenFileLimit(quint64 atLeast = 0);

    // A varied but deterministic identity: a few models, platforms and builds, hostname
    // "miner-<index + 1>" and a MAC derived from the address.
    static MinerIdentity defaultIdentity(int index, const QHostAddress& address);

    // `base` with the host name and model a hostile device would report: an ESC sequence
    // that clears the screen, one that sets the terminal title, a CR that rewinds the line
    // and a LF followed by a forged row.
    static MinerIdentity hostileIdentity(MinerIdentity base);
    static const QString hostileHostname;
    static const QString hostileModel;

    // An info or summary answer that is small as text and huge decoded: a flat list of
    // `values` empty lists, 3 bytes each.
    static QByteArray amplifyingAnswer(int values);

    SimUpdateService& updateService() { return m_updateService; }
    bool startUpdateService(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);

    // Starts a miner listening at address:port (0 = ephemeral); nullptr on failure (see errorString).
    SimMiner* addMiner(const QHostAddress& address, quint16 port = 0, const MinerIdentity& identity = {});
    // Places `count` miners evenly over the inclusive IPv4 range [first, last], the first at
    // `first` and, for two or more, the last at `last`. Identities come from `identityFor`
    // (defaultIdentity when empty). Returns the miners, or an empty list when the range is
    // too small or a miner could not listen (the ones already started are kept).
    QList<SimMiner*> spreadMiners(int count, const QHostAddress& first, const QHostAddress& last, quint16 port = 0,
                                  const IdentityFor& identityFor = {});

    SimMiner* miner(const QHostAddress& address) const { return m_miners.value(address.toIPv4Address()); }
    QList<SimMiner*> miners() const { return m_miners.values(); } // in address order
    int minerCount() const { return int(m_miners.size()); }
    void removeMiner(const QHostAddress& address);
    void clearMiners();

    QString errorString() const { return m_error; }

private:
    SimUpdateService m_updateService;
    QMap<quint32, SimMiner*> m_miners;
    QString m_error;
};

} // namespace fleetsim
