#include "sim_http_server.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace fleetsim {

namespace {

constexpr qsizetype maxHeadSize = 64 * 1024;
constexpr qsizetype kReservedBody = 128 * 1024 * 1024; // at most reserved ahead for one body

QByteArray trimmed(const QByteArray& b) { return b.trimmed(); }

} // namespace

QByteArray headerValue(const HeaderList& headers, const QByteArray& name)
{
    // The first match wins when a header is repeated. The null result lets callers tell an absent
    // header from one that is present.
    for (const auto& [n, v] : headers)
        if (n.compare(name, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

bool isLoopbackV4(const QHostAddress& address)
{
    return address.protocol() == QAbstractSocket::IPv4Protocol && (address.toIPv4Address() >> 24) == 127;
}

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still gets a phrase, so the status line keeps its usual three fields.
    default: return "Status";
    }
}

SimResponse SimResponse::json(const nlohmann::ordered_json& value, int status)
{
    SimResponse r;
    r.status = status;
    r.headers = {{"Content-Type", "application/json"}};
    // dump() throws when a string in the value is not valid UTF-8, so callers must pass text in
    // that encoding.
    r.body = QByteArray::fromStdString(value.dump());
    return r;
}

SimResponse SimResponse::text(const QByteArray& body, int status, const QByteArray& contentType)
{
    SimResponse r;
    r.status = status;
    r.headers = {{"Content-Type", contentType}};
    r.body = body;
    return r;
}

SimResponse SimResponse::html(const QByteArray& body, int status)
{
    return text(body, status, "text/html; charset=utf-8");
}

// Changes just what the fault sets: a delay of 0 and SimFault::none mean "keep the response's
// own", while a body that is set but empty does replace the old one.
void EndpointFault::applyTo(SimResponse& response) const
{
    if (status && *status != response.status) {
        response.status = *status;
        // A custom phrase belonged to the old status; clearing it lets the server pick the one
        // that fits the new status.
        response.reason.clear();
    }
    if (body)
        response.body = *body;
    if (delay > 0)
        response.delay = delay;
    if (fault != SimFault::none)
        response.fault = fault;
    if (raw)
        response.raw = *raw;
}

// One accepted connection: parses requests one after another and writes the answers.
// Deliberately small: a buffer, the request being read and a few counters.
class SimConnection : public QObject {
public:
    SimConnection(SimHttpServer* server, QTcpSocket* socket)
        : QObject(server)
        , m_server(server)
        , m_socket(socket)
    {
        ++m_server->m_connections;
        // Takes the socket over from the QTcpServer, so it is destroyed together with this
        // connection.
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, &SimConnection::onReadyRead);
        connect(socket, &QTcpSocket::disconnected, this, &SimConnection::finish);
        connect(socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            // A close by the peer is normally followed by the disconnected signal, which calls
            // finish itself; other errors end the connection here.
            if (e != QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
    }
    ~SimConnection() override { --m_server->m_connections; }

private:
    enum class State { head, body, chunkSize, chunkData, chunkTrailer, answering, stalled, dead };

    // Can be reached from several signals for the same connection, so the flag makes later calls
    // do nothing. Deletion is deferred because the socket may still be in the middle of emitting
    // the signal that led here.
    void finish()
    {
        if (m_finished)
            return;
        m_finished = true;
        m_state = State::dead;
        deleteLater();
    }

    void onReadyRead()
    {
        if (m_state == State::dead) {
            m_socket->readAll(); // after a fault: swallow whatever else comes
            return;
        }
        if (m_state == State::stalled)
            return; // what comes stays in the socket: the peer's sends block
        m_buffer += m_socket->readAll();
        process();
    }

    // The server's body fault, once its bytes have come; true when it took the connection.
    bool bodyFault()
    {
        const SimBodyFault& fault = m_server->m_bodyFault;
        if (fault.kind == SimBodyFault::Kind::none || m_buffer.size() < fault.after || fault.after >= m_remaining)
            return false;
        switch (fault.kind) {
        case SimBodyFault::Kind::stopReading:
            m_state = State::stalled;
            m_socket->setReadBufferSize(1);
            return true;
        case SimBodyFault::Kind::reset:
            reset();
            return true;
        case SimBodyFault::Kind::answer:
            m_keepAlive = false;
            write(fault.answer, false);
            m_state = State::dead;
            return true;
        case SimBodyFault::Kind::none: break;
        }
        return false;
    }

    void process()
    {
        while (m_state != State::answering && m_state != State::dead && step()) {
        }
    }

    // Consumes what it can from the buffer; false when it needs more input.
    bool step()
    {
        switch (m_state) {
        case State::head: return readHead();
        case State::body: {
            if (bodyFault() || m_buffer.size() < m_remaining)
                return false;
            m_request.body = m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining);
            complete();
            return true;
        }
        case State::chunkSize: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0)
                return m_buffer.size() < 1024 || badRequest();
            QByteArray line = m_buffer.left(eol);
            m_buffer.remove(0, eol + 2);
            if (const qsizetype semi = line.indexOf(';'); semi >= 0)
                line.truncate(semi);
            bool ok = false;
            const qint64 size = trimmed(line).toLongLong(&ok, 16);
            if (!ok || size < 0)
                return badRequest();
            m_remaining = size;
            m_state = size == 0 ? State::chunkTrailer : State::chunkData;
            return true;
        }
        case State::chunkData: {
            if (m_buffer.size() < m_remaining + 2)
                return false;
            if (m_buffer.mid(m_remaining, 2) != "\r\n")
                return badRequest();
            m_request.body += m_buffer.left(m_remaining);
            m_buffer.remove(0, m_remaining + 2);
            m_state = State::chunkSize;
            return true;
        }
        case State::chunkTrailer: {
            const qsizetype eol = m_buffer.indexOf("\r\n");
            if (eol < 0)
                return m_buffer.size() < maxHeadSize || badRequest();
            m_buffer.remove(0, eol + 2);
            if (eol == 0)
                complete();
            return true;
        }
        case State::answering:
        case State::stalled:
        case State::dead: return false;
        }
        return false;
    }

    bool readHead()
    {
        // Tolerate empty lines between requests.
        while (m_buffer.startsWith("\r\n"))
            m_buffer.remove(0, 2);
        const qsizetype end = m_buffer.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_buffer.size() > maxHeadSize) {
                respondAndClose(431);
                return false;
            }
            return false;
        }
        const QList<QByteArray> lines = m_buffer.left(end).split('\n');
        m_buffer.remove(0, end + 4);

        m_request = RecordedRequest{};
        const QList<QByteArray> parts = trimmed(lines.first()).split(' ');
        if (parts.size() != 3 || parts[0].isEmpty() || parts[1].isEmpty() || !parts[2].startsWith("HTTP/1."))
            return badRequest();
        m_request.method = parts[0];
        m_request.target = QString::fromUtf8(parts[1]);
        const qsizetype q = m_request.target.indexOf(u'?');
        m_request.path = q < 0 ? m_request.target : m_request.target.left(q);
        m_request.query = q < 0 ? QString() : m_request.target.mid(q + 1);
        const bool http10 = parts[2] == "HTTP/1.0";

        for (qsizetype i = 1; i < lines.size(); ++i) {
            QByteArray line = lines[i];
            if (line.endsWith('\r'))
                line.chop(1);
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return badRequest();
            m_request.headers.append({line.left(colon), trimmed(line.mid(colon + 1))});
        }

        const QByteArray connection = m_request.header("Connection").toLower();
        m_keepAlive = http10 ? connection.contains("keep-alive") : !connection.contains("close");

        if (m_request.header("Expect").compare("100-continue", Qt::CaseInsensitive) == 0)
            m_socket->write("HTTP/1.1 100 Continue\r\n\r\n");

        if (m_request.header("Transfer-Encoding").toLower().contains("chunked")) {
            m_state = State::chunkSize;
            return true;
        }
        const QByteArray length = m_request.header("Content-Length");
        if (length.isNull()) {
            complete();
            return true;
        }
        bool ok = false;
        m_remaining = length.toLongLong(&ok);
        if (!ok || m_remaining < 0)
            return badRequest();
        // Room for the body at once (bounded: the length is the peer's word), so that a
        // large upload is not moved each time the buffer would grow.
        m_buffer.reserve(m_buffer.size() + qMin(m_remaining, qint64(kReservedBody)));
        m_state = State::body;
        return true;
    }

    bool badRequest()
    {
        respondAndClose(400);
        return false;
    }

    // Used for requests that could not be parsed; they never reach the server's handle, so they
    // are neither recorded nor signalled. Keep-alive is cleared before writing so that the head
    // says `Connection: close`, and disconnectFromHost still sends what is pending before it
    // closes.
    void respondAndClose(int status)
    {
        m_keepAlive = false;
        write(SimResponse::text(reasonPhrase(status) + "\n", status), false);
        m_state = State::dead;
        m_socket->disconnectFromHost();
    }

    void complete()
    {
        m_request.bodySize = m_request.body.size();
        m_request.time = QDateTime::currentDateTimeUtc();
        // Set before the handler runs, so bytes that arrive from now until the answer is written
        // are buffered and not parsed.
        m_state = State::answering;
        const SimResponse response = m_server->handle(m_request);
        if (response.delay > 0) {
            // The response is copied into the timer's callback. The connection is the timer's
            // context, so the callback is dropped if the connection is deleted first.
            QTimer::singleShot(response.delay, this, [this, response] { answer(response); });
        } else {
            answer(response);
        }
    }

    QByteArray head(const SimResponse& r) const
    {
        QByteArray out;
        out.reserve(256);
        out += "HTTP/1.1 " + QByteArray::number(r.status) + ' ' + (r.reason.isEmpty() ? reasonPhrase(r.status) : r.reason) + "\r\n";
        for (const auto& [n, v] : r.headers) {
            // The server writes these two itself from the real body size and connection state; a
            // second copy could contradict them.
            if (n.compare("Content-Length", Qt::CaseInsensitive) == 0 || n.compare("Connection", Qt::CaseInsensitive) == 0)
                continue;
            out += n + ": " + v + "\r\n";
        }
        // The length is that of the whole body even when write sends half of it, which is how the
        // peer notices the cut: 1000 bytes are announced and 500 arrive.
        if (r.chunked)
            out += "Transfer-Encoding: chunked\r\n";
        else if (!r.untilClose)
            out += "Content-Length: " + QByteArray::number(r.body.size()) + "\r\n";
        if (!m_keepAlive || r.untilClose)
            out += "Connection: close\r\n";
        out += "\r\n";
        return out;
    }

    void write(const SimResponse& r, bool halfBody)
    {
        // Raw bytes replace the head and body, but the response's delay and fault were already
        // acted on by the callers, so a raw answer can also be cut in half.
        if (!r.raw.isEmpty()) {
            m_socket->write(halfBody ? r.raw.left(r.raw.size() / 2) : r.raw);
            return;
        }
        m_socket->write(head(r));
        const QByteArray body = halfBody ? r.body.left(r.body.size() / 2) : r.body;
        if (!r.chunked) {
            m_socket->write(body);
            return;
        }
        constexpr qsizetype chunk = 64 * 1024;
        // A body of 150000 bytes goes out as chunks of 65536, 65536 and 18928 bytes, with the
        // sizes written as 10000, 10000 and 49f0.
        for (qsizetype at = 0; at < body.size(); at += chunk) {
            const qsizetype n = qMin(chunk, body.size() - at);
            m_socket->write(QByteArray::number(n, 16) + "\r\n");
            m_socket->write(body.constData() + at, n);
            m_socket->write("\r\n");
        }
        // A halved answer leaves out the final zero chunk, so the peer cannot take it for a
        // complete body.
        if (!halfBody)
            m_socket->write("0\r\n\r\n");
    }

    void answer(const SimResponse& r)
    {
        // The connection may have ended while the delay ran; there is nobody left to answer then.
        if (m_state != State::answering)
            return;
        switch (r.fault) {
        case SimFault::neverAnswer:
            // The socket stays open, and the dead state makes later input disappear unread until
            // the peer gives up.
            m_state = State::dead;
            return;
        case SimFault::closeWithoutResponse:
            m_state = State::dead;
            m_socket->disconnectFromHost();
            return;
        case SimFault::resetMidBody: {
            m_state = State::dead;
            write(r, true);
            m_socket->flush();
            // Reset as soon as the kernel holds the partial answer: a pause here would let
            // the peer settle into waiting for the rest first.
            if (m_socket->bytesToWrite() == 0)
                reset();
            else
                connect(m_socket, &QTcpSocket::bytesWritten, this, [this] {
                    if (m_socket->bytesToWrite() == 0)
                        reset();
                });
            return;
        }
        case SimFault::none: break;
        }
        write(r, false);
        if (!m_keepAlive || r.untilClose) {
            m_state = State::dead;
            m_socket->disconnectFromHost();
            return;
        }
        m_state = State::head;
        m_request = RecordedRequest{};
        // Another request may already be buffered. After a delayed answer no parsing loop is
        // running, so without this it would wait until the peer sent more. The zero timer avoids
        // nesting process when the answer came straight from it.
        if (!m_buffer.isEmpty())
            QTimer::singleShot(0, this, [this] { process(); });
    }

    // Closes with RST instead of FIN: SO_LINGER with a zero timeout, then close.
    void reset()
    {
        const qintptr fd = m_socket->socketDescriptor();
        // The descriptor is -1 once the socket is closed, and there is no option to set then.
        if (fd >= 0) {
            const struct linger lg{1, 0};
            ::setsockopt(int(fd), SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
        }
        m_socket->abort();
        // abort may already have led to finish through the disconnected signal; the second call
        // then does nothing.
        finish();
    }

    SimHttpServer* m_server;
    QTcpSocket* m_socket;
    // Bytes received but not yet parsed; may hold the beginning of later requests.
    QByteArray m_buffer;
    RecordedRequest m_request;
    // Size of the body or chunk being awaited. It is compared with the buffer size, not counted
    // down as bytes arrive.
    qint64 m_remaining = 0;
    State m_state = State::head;
    bool m_keepAlive = true;
    bool m_finished = false;
};

SimHttpServer::SimHttpServer(QObject* parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
{
    connect(m_server, &QTcpServer::newConnection, this, &SimHttpServer::onNewConnection);
}

SimHttpServer::~SimHttpServer()
{
    // Connections are children; delete them while the counters they touch still exist.
    // Deleting a child edits children(), so walk a copy.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* c = dynamic_cast<SimConnection*>(child))
            delete c;
}

bool SimHttpServer::listen(const QHostAddress& address, quint16 port)
{
    // Checked before the socket is touched, so a refused address is never bound.
    if (!isLoopbackV4(address)) {
        m_error = QStringLiteral("refusing to bind %1: only 127.0.0.0/8 is allowed").arg(address.toString());
        return false;
    }
    // Qt's default is 30 waiting connections; the larger queue leaves room for many clients
    // connecting at once.
    m_server->setMaxPendingConnections(1024);
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        return false;
    }
    m_error.clear();
    return true;
}

// Stops listening first so no new connection arrives while the open ones are deleted. Answers
// still waiting for their delay are dropped with their connection, while the recorded requests
// stay.
void SimHttpServer::close()
{
    m_server->close();
    // Deleting a child edits children(), so walk a copy.
    const QObjectList kids = children();
    for (QObject* child : kids)
        if (auto* c = dynamic_cast<SimConnection*>(child))
            delete c;
}

bool SimHttpServer::isListening() const { return m_server->isListening(); }
QHostAddress SimHttpServer::address() const { return m_server->serverAddress(); }
quint16 SimHttpServer::port() const { return m_server->serverPort(); }

QString SimHttpServer::baseUrl() const
{
    const quint16 p = port();
    return QStringLiteral("http://") + address().toString() + (p == 80 ? QString() : QStringLiteral(":%1").arg(p)) + u'/';
}

void SimHttpServer::onNewConnection()
{
    // One signal may stand for several waiting connections, so the queue is emptied. Each new
    // object is owned by this server through its parent.
    while (QTcpSocket* socket = m_server->nextPendingConnection())
        new SimConnection(this, socket);
}

SimResponse SimHttpServer::handle(const RecordedRequest& request)
{
    // A body exactly at the limit is kept, and a limit of -1 turns the check off. The shortened
    // copy still has the size in bodySize.
    if (m_maxRecordedBody >= 0 && request.body.size() > m_maxRecordedBody) {
        RecordedRequest kept = request;
        kept.body.clear();
        m_requests.append(kept);
    } else {
        m_requests.append(request);
    }
    // The request is already in the list here, so slots and the handler find it as the last entry
    // of requests().
    emit requestReceived(request);
    if (m_handler)
        return m_handler(request);
    return SimResponse::text("Not Found\n", 404);
}

} // namespace fleetsim
