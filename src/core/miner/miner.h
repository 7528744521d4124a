#pragma once

#include <QCoroTask>
#include <QObject>
#include <QUrl>

#include <memory>
#include <optional>

namespace ravikhub {

class EventLog;
class HttpClients;
class HttpGet;
class Miner;
class MinerRavikOS;
class RavikUpdateAPI;
class RavikUpdateCache;
class Settings;
struct Timings;
using MinerPtr = std::shared_ptr<MinerRavikOS>;

/// What a miner record and the miner list use of the application's services. The core owns
/// every one of them; they outlive every record.
struct MinerServices {
    EventLog &log;
    const Timings &timings;
    HttpClients &http;
    RavikUpdateAPI &updateApi;
    RavikUpdateCache &updateCache;
    const Settings &settings;
};

/// What of a record changed, for a front to update only what shows it: the info fields and
/// version, the status (installation or action, whether it answers), the catalogue's updates.
enum class MinerChange { Info = 1, Status = 2, Updates = 4 };
Q_DECLARE_FLAGS(MinerChanges, MinerChange)
Q_DECLARE_OPERATORS_FOR_FLAGS(MinerChanges)

/// A recognised miner: observable, identified and ordered by its base URL.
class Miner : public QObject {
    Q_OBJECT
public:
    /// Probes `host` ("address" or "address:port", the address IPv4) and returns a record
    /// when the answer is a miner of the family; none otherwise. Never fails.
    static QCoro::Task<MinerPtr> fromService(QString host, MinerServices services);

    /// Logs the exchange of a probe of `host` that was answered and returns the record for
    /// its answer, or none.
    static MinerPtr recognise(const QString &host, const HttpGet &probe, const MinerServices &services);

    /// Kind, then host (numerically when both are IPv4 addresses), port, scheme, path.
    static int compare(const Miner &a, const Miner &b);
    static size_t hash(const Miner &miner);

    const QUrl &uri() const { return m_uri; }
    /// The miner's address text, as listed.
    const QString &name() const { return m_name; }
    /// Text that is equal exactly when two records are equal.
    QString identityKey() const;

    virtual QString kindName() const = 0;
    virtual int kindOrder() const = 0;

    QString toString() const { return kindName() + QLatin1Char('@') + m_uri.toString(); }
    int compareTo(const Miner &other) const { return compare(*this, other); }
    bool operator==(const Miner &other) const { return compare(*this, other) == 0; }

signals:
    /// Emitted after each observable change of the record, with what changed.
    void changed(ravikhub::MinerChanges what);

protected:
    explicit Miner(const QUrl &uri);

private:
    QUrl m_uri;
    QString m_name;
    /// The host's IPv4 address (none when the host is something else), read once: the list
    /// looks records up by this order on every change of a miner.
    std::optional<quint32> m_ipv4;
};

} // namespace ravikhub
