#pragma once

#include "sim_http_server.h"

#include <QHash>
#include <QStringList>

namespace fleetsim {

struct SimUpdate {
    QString version;
    QString label;
    QString url;
};

// Key of the update table: what a miner reports about itself.
struct SimUpdateKey {
    QString minerName;
    QString platform;
    QString installationType;
    friend bool operator==(const SimUpdateKey&, const SimUpdateKey&) = default;
};
size_t qHash(const SimUpdateKey& key, size_t seed = 0);

// Form-style decoding of a raw query: pairs in order, '+' is a space, percent escapes are
// UTF-8, a bare name has an empty value.
QList<QPair<QString, QString>> parseFormQuery(const QString& query);

// Stand-in for the maker's update service.
//   GET /updater/updater.php?action=get_versions             -> ["v1", "v2", ...]
//   GET /updater/updater.php?minerName=&platform=&installationType=
//                                                             -> [{"version","label","url"}, ...]
// A route set with setRoute answers before the built-in endpoints (firmware images, for one).
class SimUpdateService : public QObject {
    Q_OBJECT
public:
    enum class Endpoint { versions, updates };

    explicit SimUpdateService(QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port = 0);
    void close() { m_server.close(); }
    QHostAddress address() const { return m_server.address(); }
    quint16 port() const { return m_server.port(); }
    QString baseUrl() const { return m_server.baseUrl(); }
    QString errorString() const { return m_server.errorString(); }
    SimHttpServer& server() { return m_server; }

    void setVersions(const QStringList& versions) { m_versions = versions; }
    const QStringList& versions() const { return m_versions; }

    void setUpdates(const SimUpdateKey& key, const QList<SimUpdate>& updates) { m_updates.insert(key, updates); }
    QList<SimUpdate> updates(const SimUpdateKey& key) const { return m_updates.value(key); }
    void clearUpdates() { m_updates.clear(); }
    // The version of the update whose image, served by a route here, is `image` (the newest
    // in its list when several serve the same bytes); none when no listed update serves them.
    std::optional<QString> versionOfImage(QByteArrayView image) const;

    void setFault(Endpoint endpoint, const EndpointFault& fault) { m_faults.insert(int(endpoint), fault); }
    void clearFault(Endpoint endpoint) { m_faults.remove(int(endpoint)); }
    void setRoute(const QByteArray& method, const QString& path, const SimResponse& response);
    void clearRoute(const QByteArray& method, const QString& path);
    // An endpoint of one's own, answered per request after the routes and before the built-ins.
    using Handler = std::function<SimResponse(const RecordedRequest&)>;
    void addEndpoint(const QByteArray& method, const QString& path, Handler handler);

    const QList<RecordedRequest>& requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }

private:
    SimResponse respond(const RecordedRequest& request) const;
    SimResponse updater(const RecordedRequest& request) const;
    SimResponse withFault(Endpoint endpoint, SimResponse response) const;

    SimHttpServer m_server;
    QStringList m_versions;
    QHash<SimUpdateKey, QList<SimUpdate>> m_updates;
    QHash<int, EndpointFault> m_faults;
    QHash<QString, SimResponse> m_routes; // "METHOD /path"
    QHash<QString, Handler> m_endpoints;  // "METHOD /path"
};

} // namespace fleetsim
