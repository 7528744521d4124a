#pragma once

#include <QDateTime>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QStringList>
#include <QUrl>

#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace fleetsim {

// A certificate authority and a server certificate for 127.0.0.1 signed by it, made with the
// openssl command-line tool for a test run.
struct TestCertificates {
    QSslCertificate authority;
    QSslCertificate server;
    QSslKey key;

    // Writes the files into `directory`; none (with `error` set) when openssl is missing or fails.
    static std::optional<TestCertificates> create(const QString& directory, QString* error = nullptr);
    QSslConfiguration serverConfiguration() const;
};

// Stand-in for the maker's monitoring server: a WebSocket server answering at "/ws/", plain
// or over TLS, on loopback only. Every connection and every message on it is recorded.
// It can answer heartbeats, send any command, refuse new connections and drop open ones.
class SimMonitoringServer : public QObject {
    Q_OBJECT
public:
    struct Connection {
        int id = 0;
        QDateTime opened;
        QDateTime closed; // null while open
        int messageCount = 0;
        QStringList messages; // when recording
        bool isOpen() const { return closed.isNull(); }
    };

    explicit SimMonitoringServer(QObject* parent = nullptr);
    ~SimMonitoringServer() override;

    // Plain WebSocket (ws://). Refuses any address outside 127.0.0.0/8.
    bool listen(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    // WebSocket over TLS (wss://) with the given server configuration.
    bool listenTls(const QSslConfiguration& configuration, const QHostAddress& address = QHostAddress(QHostAddress::LocalHost),
                   quint16 port = 0);
    // Stops listening and drops every open connection.
    void close();
    // Drops every connection and listens again on the same address and port.
    bool restart();

    // While set, the server does not listen: new connections are refused by the system.
    void setRefuseConnections(bool refuse);
    // While set, the system takes new TCP connections but the server leaves them all waiting: the
    // WebSocket handshake is never answered. Cleared, the waiting ones are served in order.
    void setHoldHandshakes(bool hold);
    // Closes every open connection from the server's side (abruptly when `abort`).
    void dropAll(bool abort = false);

    bool isListening() const;
    quint16 port() const { return m_port; }
    // The monitoring host for CloudEndpoints: "http://127.0.0.1:PORT" or "https://...".
    QUrl hostUrl() const;
    QString errorString() const { return m_error; }

    // Every `nth` incoming connection (0: none) is accepted and its opening handshake never
    // answered, as a stalling server would; the agent must give up on it by itself. Plain
    // WebSocket only; takes effect at the next listen or restart.
    void setStallHandshakes(int nth) { m_stallEvery = nth; }
    int stalledHandshakes() const { return m_stalledCount; }

    void setAnswerHeartbeats(bool answer) { m_answerHeartbeats = answer; }
    // Whether message texts are kept (counts always are).
    void setRecordMessages(bool record) { m_recordMessages = record; }

    const QList<Connection>& connections() const { return m_connections; }
    int openConnectionCount() const { return int(m_sockets.size()); }
    const Connection* connection(int id) const;
    // Sends a text frame on one open connection; false when it is not open.
    bool send(int connectionId, const QByteArray& text);
    // Sends on every open connection; returns how many.
    int sendToAll(const QByteArray& text);
    void clear(); // forgets closed connections and recorded messages

signals:
    void connectionOpened(int id);
    void messageReceived(int id, const QString& text);
    void connectionClosed(int id);

private:
    bool start(bool tls, const QSslConfiguration& configuration, const QHostAddress& address, quint16 port);
    void onNewConnection();
    Connection* find(int id);

    void onNewTcpConnection();

    QWebSocketServer* m_server = nullptr;
    QTcpServer* m_front = nullptr; // accepts for m_server while handshakes are stalled
    QList<QTcpSocket*> m_stalled;
    int m_stallEvery = 0;
    int m_stalledCount = 0;
    quint64 m_accepted = 0;
    bool m_tls = false;
    QSslConfiguration m_configuration;
    QHostAddress m_address;
    quint16 m_port = 0;
    QString m_error;
    bool m_answerHeartbeats = false;
    bool m_recordMessages = true;
    int m_nextId = 1;
    QList<Connection> m_connections;
    QHash<int, qsizetype> m_index;     // id -> position in m_connections
    QHash<int, QWebSocket*> m_sockets; // open connections
};

} // namespace fleetsim
