#pragma once

#include "sim_http_server.h"

#include <QHash>
#include <QStringList>

namespace fleetsim {

// What a miner says about itself. An absent member is left out of the info object.
struct MinerIdentity {
    std::optional<QString> model;
    std::optional<QString> platform;
    std::optional<QString> installType;
    std::optional<QString> buildName;
    std::optional<QString> hostname;
    std::optional<QString> mac;
    std::optional<QString> fwVersion;
    QString password = QStringLiteral("tegul");
};

// One simulated miner: the firmware's web page and JSON API on its own listening server.
//
// Answers are built in three layers, the first that applies wins:
//   1. a route set with setRoute(method, path, response), returned as given;
//   2. the built-in endpoint for (method, path);
//   3. 404 for an unknown path, 405 for a known path with another method.
// A fault set with setFault(path, ...) is then applied to whatever the layers produced.
class SimMiner : public QObject {
    Q_OBJECT
public:
    static constexpr const char* pageMarker = "MoraineOS";

    explicit SimMiner(MinerIdentity identity = {}, QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port = 0);
    void close() { m_server.close(); }
    QHostAddress address() const { return m_server.address(); }
    quint16 port() const { return m_server.port(); }
    QString baseUrl() const { return m_server.baseUrl(); }
    QString errorString() const { return m_server.errorString(); }
    SimHttpServer& server() { return m_server; }

    const MinerIdentity& identity() const { return m_identity; }
    void setIdentity(const MinerIdentity& identity) { m_identity = identity; }

    // GET /: the status and whether the page carries the firmware's name.
    void setPage(int status, bool recognisable = true);
    // GET /: a page of one's own.
    void setPageBody(const QByteArray& html, int status = 200);
    static QByteArray recognisablePage();

    // GET /api/v1/info. The object is built from the identity, then the member overrides are
    // applied in the order they were set; setInfoBody replaces the whole object instead.
    nlohmann::ordered_json infoJson() const;
    void setInfoMember(const std::string& name, const nlohmann::ordered_json& value);
    void removeInfoMember(const std::string& name); // e.g. "system" or "fw_version"
    void setInfoBody(const nlohmann::ordered_json& body);
    void resetInfo();

    // Tokens handed out by POST /api/v1/unlock, oldest first.
    const QStringList& tokens() const { return m_tokens; }
    bool hasValidBearer(const RecordedRequest& request) const;

    void setFault(const QString& path, const EndpointFault& fault) { m_faults.insert(path, fault); }
    void clearFault(const QString& path) { m_faults.remove(path); }
    void setRoute(const QByteArray& method, const QString& path, const SimResponse& response);
    void clearRoute(const QByteArray& method, const QString& path);
    void clearFaultsAndRoutes();

    const QList<RecordedRequest>& requests() const { return m_server.requests(); }
    void clearRequests() { m_server.clearRequests(); }

    // A miner that is restarting reads each request and closes the connection without a word.
    void setAnswering(bool answering) { m_answering = answering; }
    bool isAnswering() const { return m_answering; }

    // A built-in endpoint of one's own (layer 2): answers computed per request.
    using Endpoint = std::function<SimResponse(const RecordedRequest&)>;
    void addEndpoint(const QByteArray& method, const QString& path, Endpoint endpoint);

private:
    static QString routeKey(const QByteArray& method, const QString& path) { return QString::fromLatin1(method) + u' ' + path; }
    SimResponse respond(const RecordedRequest& request);

    SimResponse page(const RecordedRequest&) const;
    SimResponse info(const RecordedRequest&) const;
    SimResponse unlock(const RecordedRequest&);

    SimHttpServer m_server;
    MinerIdentity m_identity;
    int m_pageStatus = 200;
    QByteArray m_pageBody;
    std::optional<nlohmann::ordered_json> m_infoBody;
    // name -> value, or a discarded value for a removal
    QList<QPair<std::string, nlohmann::ordered_json>> m_infoOverrides;
    QStringList m_tokens;
    QHash<QString, Endpoint> m_endpoints; // "METHOD /path"
    QHash<QString, SimResponse> m_routes; // "METHOD /path"
    QHash<QString, EndpointFault> m_faults; // "/path"
    bool m_answering = true;
};

} // namespace fleetsim
