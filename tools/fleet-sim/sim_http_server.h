#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>

#include <nlohmann/json.hpp>

#include <functional>
#include <optional>

class QTcpServer;

namespace fleetsim {

// Header fields in the order they were sent or are to be sent, names in their original case.
using HeaderList = QList<QPair<QByteArray, QByteArray>>;

// Value of the first header called `name` (case-insensitive), or a null QByteArray.
QByteArray headerValue(const HeaderList& headers, const QByteArray& name);

// True for an IPv4 address in 127.0.0.0/8: the only addresses the simulator binds to.
bool isLoopbackV4(const QHostAddress& address);

struct RecordedRequest {
    QByteArray method;
    QString path;   // target up to '?', as sent (not percent-decoded)
    QString query;  // raw text after '?', empty when there is none
    QString target; // path and query as sent
    HeaderList headers;
    QByteArray body; // de-chunked when the request was sent chunked
    qint64 bodySize = 0; // size of the body as received, also when the recorded copy dropped it
    QDateTime time;  // when the request was complete

    QByteArray header(const QByteArray& name) const { return headerValue(headers, name); }
};

enum class SimFault {
    none,
    resetMidBody,         // headers and half the body (Content-Length of all of it), then RST
    closeWithoutResponse, // read the request, close the connection without a byte
    neverAnswer,          // read the request, keep the connection open, send nothing
};

struct SimResponse {
    int status = 200;
    QByteArray reason; // empty: the usual phrase for `status`
    HeaderList headers; // Content-Length and Connection are written by the server
    QByteArray body;
    int delay = 0; // milliseconds before the answer (or the fault) starts
    SimFault fault = SimFault::none;
    bool chunked = false; // Transfer-Encoding: chunked, so the peer learns no total size
    bool untilClose = false; // neither Content-Length nor chunks: the body ends where the connection does
    QByteArray raw; // non-empty: sent verbatim as the whole answer, as a hostile peer would (the fields above are ignored)

    static SimResponse json(const nlohmann::ordered_json& value, int status = 200);
    static SimResponse text(const QByteArray& body, int status = 200, const QByteArray& contentType = "text/plain; charset=utf-8");
    static SimResponse html(const QByteArray& body, int status = 200);
};

// Deviations applied to the response an endpoint would otherwise give.
struct EndpointFault {
    std::optional<int> status;
    std::optional<QByteArray> body; // raw bytes replacing the body (e.g. text that is not JSON)
    std::optional<QByteArray> raw;  // sent verbatim as the whole answer (e.g. bytes that are not HTTP)
    int delay = 0;
    SimFault fault = SimFault::none;

    void applyTo(SimResponse& response) const;
};

QByteArray reasonPhrase(int status);

// What a hostile server does while a request's body comes in, once `after` bytes of the body
// have arrived: stop reading (the client's sends block for good), reset the connection, or
// send `answer` and read on, dropping the rest.
struct SimBodyFault {
    enum class Kind { none, stopReading, reset, answer };
    Kind kind = Kind::none;
    qint64 after = 0;
    SimResponse answer;
};

class SimConnection;

// A small HTTP/1.1 server: keep-alive, Content-Length and chunked request bodies, one request
// at a time per connection. Every complete request is recorded before the handler runs.
class SimHttpServer : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<SimResponse(const RecordedRequest&)>;

    explicit SimHttpServer(QObject* parent = nullptr);
    ~SimHttpServer() override;

    // Refuses any address outside 127.0.0.0/8. Port 0 picks an ephemeral port.
    bool listen(const QHostAddress& address, quint16 port = 0);
    // Stops listening and drops every open connection.
    void close();
    bool isListening() const;
    QHostAddress address() const;
    quint16 port() const;
    QString errorString() const { return m_error; }
    // "http://127.0.0.5:PORT/", or "http://127.0.0.5/" on port 80.
    QString baseUrl() const;

    void setHandler(Handler handler) { m_handler = std::move(handler); }
    // Applies to every request body from now on (Kind::none: none).
    void setBodyFault(const SimBodyFault& fault) { m_bodyFault = fault; }

    const QList<RecordedRequest>& requests() const { return m_requests; }
    // Bodies larger than this are left out of the recorded requests (the handler still gets
    // them); -1 keeps every body. Large uploads would otherwise pile up in memory.
    void setMaxRecordedBody(qint64 bytes) { m_maxRecordedBody = bytes; }
    void clearRequests() { m_requests.clear(); }
    int openConnections() const { return m_connections; }

signals:
    void requestReceived(const fleetsim::RecordedRequest& request);

private:
    friend class SimConnection;
    SimResponse handle(const RecordedRequest& request);
    void onNewConnection();

    QTcpServer* m_server = nullptr;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QString m_error;
    int m_connections = 0;
    qint64 m_maxRecordedBody = -1;
    SimBodyFault m_bodyFault;
};

} // namespace fleetsim
