#include "core/net/metrics_listener.h"

#include <QTcpSocket>
#include <QTimer>

#include <sys/socket.h>

namespace ravikhub {

MetricsListener::MetricsListener(std::function<QByteArray()> render, const char *contentType, const Limits &limits, QObject *parent)
    : QObject(parent)
    , m_render(std::move(render))
    , m_contentType(contentType)
    , m_limits(limits)
{
    connect(&m_server, &QTcpServer::newConnection, this, &MetricsListener::accept);
}

bool MetricsListener::listen(const QHostAddress &address, quint16 port, QString *error)
{
    if (m_server.listen(address, port))
        return true;
    if (error)
        *error = m_server.errorString();
    return false;
}

void MetricsListener::accept()
{
    while (QTcpSocket *socket = m_server.nextPendingConnection()) {
        socket->setParent(this);
        if (m_open >= m_limits.connections) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        ++m_open;
        // The request waits in the socket's buffer, never let grow past the limit.
        socket->setReadBufferSize(m_limits.requestBytes + 1);
        // However the connection ends (the answer sent, the peer gone, the time up), it is
        // counted out once, when the socket goes.
        connect(socket, &QObject::destroyed, this, [this] { --m_open; });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { read(socket); });
        // The socket is the timer's context: a socket gone before its time is not reached.
        QTimer::singleShot(m_limits.connectionTime, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
    }
}

void MetricsListener::read(QTcpSocket *socket)
{
    const QByteArray seen = socket->peek(m_limits.requestBytes + 1);
    qsizetype end = seen.indexOf("\r\n\r\n");
    if (end < 0)
        end = seen.indexOf("\n\n");
    if (end < 0 && seen.size() <= m_limits.requestBytes)
        return;
    // One request a connection: whatever else comes is not read.
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    if (end < 0)
        respond(socket, "431 Request Header Fields Too Large", "text/plain; charset=utf-8", "request too large\n");
    else
        answer(socket, seen.left(end));
}

void MetricsListener::answer(QTcpSocket *socket, const QByteArray &request)
{
    const qsizetype lineEnd = request.indexOf('\n');
    const QByteArray line = (lineEnd < 0 ? request : request.left(lineEnd)).trimmed();
    const QList<QByteArray> parts = line.split(' ');
    const bool wellFormed = parts.size() == 3 && !parts[0].isEmpty() && parts[1].startsWith('/')
        && (parts[2] == "HTTP/1.1" || parts[2] == "HTTP/1.0");
    if (!wellFormed) {
        respond(socket, "400 Bad Request", "text/plain; charset=utf-8", "bad request\n");
        return;
    }
    const QByteArray &method = parts[0];
    const QByteArray &target = parts[1];
    const qsizetype query = target.indexOf('?');
    const QByteArray path = query < 0 ? target : target.left(query);
    if (path != "/metrics") {
        respond(socket, "404 Not Found", "text/plain; charset=utf-8", "not found: the metrics are at /metrics\n");
        return;
    }
    if (method != "GET") {
        respond(socket, "405 Method Not Allowed", "text/plain; charset=utf-8", "method not allowed\n", "Allow: GET\r\n");
        return;
    }
    respond(socket, "200 OK", m_contentType, m_render());
}

void MetricsListener::respond(QTcpSocket *socket, const char *status, const QByteArray &contentType, const QByteArray &body,
                              const char *extraHeader)
{
    socket->write(QByteArray("HTTP/1.1 ") + status + "\r\nContent-Type: " + contentType
                  + "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\nConnection: close\r\n"
                  + (extraHeader ? extraHeader : "") + "\r\n");
    socket->write(body);
    // A peer still sending (a request past the limit, say) would be reset by a close, and a
    // reset can throw the answer away before the peer reads it. So once the answer is out only
    // the sending side is shut; what the peer still sends is read and dropped until it closes,
    // within the connection's time limit.
    connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->skip(socket->bytesAvailable()); });
    connect(socket, &QTcpSocket::bytesWritten, socket, [socket] {
        if (socket->bytesToWrite() == 0)
            ::shutdown(int(socket->socketDescriptor()), SHUT_WR);
    });
}

} // namespace ravikhub
