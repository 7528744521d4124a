#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QTcpServer>

#include <chrono>
#include <functional>

class QTcpSocket;

namespace ravikhub {

/// The agent's metrics endpoint: answers `GET /metrics` with the text `render` makes then,
/// and nothing else (another path: 404, another method: 405, a request it cannot read: 400,
/// one too long: 431), one request a connection. Every client is a stranger: the connections
/// open at once (one past the count is closed unanswered), the request's size and each
/// connection's time are bounded. It holds nothing of the agent, so that the agent, the
/// benchmarks and the tests serve the same endpoint.
class MetricsListener : public QObject {
    Q_OBJECT
public:
    struct Limits {
        int connections = 8;
        /// The request line and headers; a longer request is refused with 431.
        qsizetype requestBytes = 8 * 1024;
        /// From the connection's accept to its close, answer sent included.
        std::chrono::milliseconds connectionTime{5000};
    };

    MetricsListener(std::function<QByteArray()> render, const char *contentType, const Limits &limits, QObject *parent = nullptr);

    /// Listens on `address`:`port`; false with the reason in `error` when it cannot.
    bool listen(const QHostAddress &address, quint16 port, QString *error);
    quint16 port() const { return m_server.serverPort(); }
    int openConnections() const { return m_open; }

private:
    void accept();
    void read(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const QByteArray &request);
    static void respond(QTcpSocket *socket, const char *status, const QByteArray &contentType, const QByteArray &body,
                        const char *extraHeader = nullptr);

    std::function<QByteArray()> m_render;
    const QByteArray m_contentType;
    const Limits m_limits;
    QTcpServer m_server;
    int m_open = 0;
};

} // namespace ravikhub
