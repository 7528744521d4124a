/*
 * Runs a loopback WebSocket server that records its connections, and makes the certificates for
 * its TLS mode by running openssl. start() sets up either the WebSocket server alone or, when
 * handshakes are to be stalled, a TCP server in front of it that passes on the connections not
 * chosen for stalling. Accepted sockets get an id that links three containers: the records, the
 * index into them and the table of open sockets. Socket signals keep these in step, and a record
 * outlives its socket until clear().
 */
#include "sim_monitoring_server.h"

#include "sim_http_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <utility>

namespace fleetsim {

namespace {

// Blocks the calling thread, for up to 10 seconds while the tool starts and 60 while it runs. The
// working directory lets callers pass bare file names, and merging the channels puts what openssl
// writes to stderr into the error text.
bool runOpenssl(const QString& directory, const QStringList& arguments, QString* error)
{
    QProcess process;
    process.setWorkingDirectory(directory);
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    if (!process.waitForStarted(10000)) {
        if (error)
            *error = QStringLiteral("openssl could not be started: ") + process.errorString();
        return false;
    }
    if (!process.waitForFinished(60000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (error)
            *error = QStringLiteral("openssl %1 failed: %2").arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()));
        return false;
    }
    return true;
}

// An unreadable file gives empty data, which create() then notices as a null certificate or key.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

std::optional<TestCertificates> TestCertificates::create(const QString& directory, QString* error)
{
    QDir().mkpath(directory);
    QFile extensions(QDir(directory).filePath(QStringLiteral("server.ext")));
    if (!extensions.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("cannot write ") + extensions.fileName();
        return std::nullopt;
    }
    // The client connects by IP address, so the address has to be in subjectAltName for host
    // verification to succeed. The file is closed before openssl runs so that its content is
    // flushed to disk.
    extensions.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                     "extendedKeyUsage=serverAuth\nsubjectAltName=IP:127.0.0.1\n");
    extensions.close();

    // Both keys are written without a passphrase, so openssl can sign and QSslKey can load without
    // asking for one.
    const QStringList ecKey{QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                            QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes")};
    // The order is fixed, as each step reads what earlier ones wrote: first the self-signed
    // authority, then the server's key and signing request, then the server certificate signed by
    // the authority. The first failure skips the rest and leaves its message in error.
    if (!runOpenssl(directory,
                    QStringList{QStringLiteral("req"), QStringLiteral("-x509")} + ecKey
                        + QStringList{QStringLiteral("-keyout"), QStringLiteral("ca.key"), QStringLiteral("-out"),
                                      QStringLiteral("ca.pem"), QStringLiteral("-days"), QStringLiteral("3650"),
                                      QStringLiteral("-subj"), QStringLiteral("/CN=fleet-sim test authority"),
                                      QStringLiteral("-addext"), QStringLiteral("basicConstraints=critical,CA:TRUE"),
                                      QStringLiteral("-addext"), QStringLiteral("keyUsage=critical,keyCertSign,cRLSign")},
                    error)
        || !runOpenssl(directory,
                       QStringList{QStringLiteral("req")} + ecKey
                           + QStringList{QStringLiteral("-keyout"), QStringLiteral("server.key"), QStringLiteral("-out"),
                                         QStringLiteral("server.csr"), QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")},
                       error)
        || !runOpenssl(directory,
                       {QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"), QStringLiteral("server.csr"),
                        QStringLiteral("-CA"), QStringLiteral("ca.pem"), QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                        QStringLiteral("-CAcreateserial"), QStringLiteral("-out"), QStringLiteral("server.pem"),
                        QStringLiteral("-days"), QStringLiteral("3650"), QStringLiteral("-extfile"), QStringLiteral("server.ext")},
                       error))
        return std::nullopt;

    const QDir dir(directory);
    TestCertificates certificates;
    certificates.authority = QSslCertificate(readFile(dir.filePath(QStringLiteral("ca.pem"))), QSsl::Pem);
    certificates.server = QSslCertificate(readFile(dir.filePath(QStringLiteral("server.pem"))), QSsl::Pem);
    certificates.key = QSslKey(readFile(dir.filePath(QStringLiteral("server.key"))), QSsl::Ec, QSsl::Pem);
    if (certificates.authority.isNull() || certificates.server.isNull() || certificates.key.isNull()) {
        if (error)
            *error = QStringLiteral("the certificates made by openssl could not be read");
        return std::nullopt;
    }
    return certificates;
}

// The chain goes from the server's own certificate to its issuer, the order TLS expects.
// VerifyNone means clients are not asked for a certificate; they still have to trust the authority
// themselves.
QSslConfiguration TestCertificates::serverConfiguration() const
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificateChain({server, authority});
    configuration.setPrivateKey(key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    return configuration;
}

SimMonitoringServer::SimMonitoringServer(QObject* parent)
    : QObject(parent)
{
}

// Aborting sockets can run the disconnected handlers, which use the containers, so it happens here
// while the members still exist.
SimMonitoringServer::~SimMonitoringServer()
{
    close();
}

bool SimMonitoringServer::listen(const QHostAddress& address, quint16 port)
{
    return start(false, {}, address, port);
}

bool SimMonitoringServer::listenTls(const QSslConfiguration& configuration, const QHostAddress& address, quint16 port)
{
    return start(true, configuration, address, port);
}

// The address is checked before close(), so a refused one leaves a running server untouched. Any
// later failure comes after the old server is gone. The settings are stored for restart() and
// hostUrl().
bool SimMonitoringServer::start(bool tls, const QSslConfiguration& configuration, const QHostAddress& address, quint16 port)
{
    if (!isLoopbackV4(address)) {
        m_error = QStringLiteral("%1 is outside 127.0.0.0/8; refusing to listen").arg(address.toString());
        return false;
    }
    close();
    m_tls = tls;
    m_configuration = configuration;
    m_address = address;
    m_server = new QWebSocketServer(QStringLiteral("fleet-sim monitoring"),
                                    tls ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (tls)
        m_server->setSslConfiguration(configuration);
    m_server->setMaxPendingConnections(4096);
    connect(m_server, &QWebSocketServer::newConnection, this, &SimMonitoringServer::onNewConnection);
    // In this mode m_server never listens itself; it only performs the handshake on sockets passed
    // to it, and m_front owns the port.
    if (!tls && m_stallEvery > 0) {
        // Connections are accepted here and handed to the WebSocket server, except the stalled ones.
        m_front = new QTcpServer(this);
        m_front->setMaxPendingConnections(4096);
        connect(m_front, &QTcpServer::newConnection, this, &SimMonitoringServer::onNewTcpConnection);
        if (!m_front->listen(address, port)) {
            m_error = m_front->errorString();
            delete m_front;
            m_front = nullptr;
            delete m_server;
            m_server = nullptr;
            return false;
        }
        m_port = m_front->serverPort();
        return true;
    }
    if (!m_server->listen(address, port)) {
        m_error = m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return false;
    }
    // Asking for port 0 lets the system choose, so the real port is read back here.
    m_port = m_server->serverPort();
    return true;
}

void SimMonitoringServer::close()
{
    if (m_front) {
        m_front->close();
        m_front->deleteLater();
        m_front = nullptr;
    }
    // The list is emptied and the handlers are disconnected first, because abort() can emit
    // disconnected and the handler would then edit the list and delete the socket as well.
    const QList<QTcpSocket*> stalled = std::exchange(m_stalled, {});
    for (QTcpSocket* socket : stalled) {
        socket->disconnect(this);
        socket->abort();
        socket->deleteLater();
    }
    if (m_server) {
        m_server->close();
        m_server->deleteLater();
        m_server = nullptr;
    }
    dropAll(true);
}

// Passing the stored port, not 0, is what lets clients reconnect to the same URL after the system
// chose the port.
bool SimMonitoringServer::restart()
{
    const quint16 port = m_port;
    close();
    return start(m_tls, m_configuration, m_address, port);
}

// Only the listening socket is affected: open connections carry on, and listening resumes on the
// stored address and port.
void SimMonitoringServer::setRefuseConnections(bool refuse)
{
    if (m_front) {
        if (refuse)
            m_front->close();
        else if (!m_front->isListening() && !m_front->listen(m_address, m_port))
            m_error = m_front->errorString();
        return;
    }
    if (!m_server)
        return;
    if (refuse)
        m_server->close();
    else if (!m_server->isListening() && !m_server->listen(m_address, m_port))
        m_error = m_server->errorString();
}

void SimMonitoringServer::setHoldHandshakes(bool hold)
{
    if (!m_server)
        return;
    // The listening socket keeps its backlog: the kernel completes the TCP handshake and
    // holds the client's upgrade request unread.
    if (hold)
        m_server->pauseAccepting();
    else
        m_server->resumeAccepting();
}

void SimMonitoringServer::dropAll(bool abort)
{
    // Works on a copy, since a socket that disconnects during the loop removes itself from
    // m_sockets.
    const QList<QWebSocket*> sockets = m_sockets.values();
    for (QWebSocket* socket : sockets) {
        if (abort)
            socket->abort();
        else
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

bool SimMonitoringServer::isListening() const
{
    if (m_front)
        return m_front->isListening();
    return m_server && m_server->isListening();
}

void SimMonitoringServer::onNewTcpConnection()
{
    while (m_front && m_front->hasPendingConnections()) {
        QTcpSocket* socket = m_front->nextPendingConnection();
        // With m_stallEvery at 3, connections 1 and 2 are handed on and 3 is stalled, then 6, 9
        // and so on. The count is not reset by a restart. Sockets handed on come back through
        // onNewConnection() once their handshake is done.
        if (++m_accepted % quint64(m_stallEvery) != 0) {
            m_server->handleConnection(socket);
            continue;
        }
        // Read and forget what the client sends; answer nothing until it gives up.
        ++m_stalledCount;
        m_stalled.append(socket);
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            m_stalled.removeOne(socket);
            socket->deleteLater();
        });
    }
}

QUrl SimMonitoringServer::hostUrl() const
{
    return QUrl(QStringLiteral("%1://%2:%3").arg(m_tls ? QStringLiteral("https") : QStringLiteral("http"), m_address.toString()).arg(m_port));
}

// The pointer leads into m_connections, so it must not be kept across a new connection or clear(),
// either of which can move the records. Unknown and forgotten ids give null.
const SimMonitoringServer::Connection* SimMonitoringServer::connection(int id) const
{
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_connections[*it];
}

SimMonitoringServer::Connection* SimMonitoringServer::find(int id)
{
    const auto it = m_index.constFind(id);
    return it == m_index.cend() ? nullptr : &m_connections[*it];
}

// True means the text was handed to the socket, not that the client has received it.
bool SimMonitoringServer::send(int connectionId, const QByteArray& text)
{
    QWebSocket* socket = m_sockets.value(connectionId);
    if (!socket)
        return false;
    socket->sendTextMessage(QString::fromUtf8(text));
    return true;
}

int SimMonitoringServer::sendToAll(const QByteArray& text)
{
    const QString message = QString::fromUtf8(text);
    for (QWebSocket* socket : std::as_const(m_sockets))
        socket->sendTextMessage(message);
    return int(m_sockets.size());
}

// Open records move up, so the index is rebuilt while ids stay the same: with 1 and 3 closed and 2
// and 4 open, id 2 goes to position 0 and id 4 to position 1.
void SimMonitoringServer::clear()
{
    QList<Connection> kept;
    m_index.clear();
    for (Connection& c : m_connections) {
        if (!c.isOpen())
            continue;
        c.messages.clear();
        c.messageCount = 0;
        m_index.insert(c.id, kept.size());
        kept.append(c);
    }
    m_connections = kept;
}

void SimMonitoringServer::onNewConnection()
{
    // m_server is tested on each pass because a slot on connectionOpened may call close().
    while (m_server && m_server->hasPendingConnections()) {
        QWebSocket* socket = m_server->nextPendingConnection();
        // The match is exact, so "/ws" without the final slash is turned away. Such a connection
        // gets no id, record or signal.
        if (socket->requestUrl().path() != QLatin1String("/ws/")) {
            socket->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            socket->deleteLater();
            continue;
        }
        const int id = m_nextId++;
        Connection connection;
        connection.id = id;
        connection.opened = QDateTime::currentDateTimeUtc();
        // The size before the append is the position the new record is about to take.
        m_index.insert(id, m_connections.size());
        m_connections.append(connection);
        m_sockets.insert(id, socket);
        // The WebSocket server does not own the sockets it hands out, so this object becomes the
        // parent of any that outlast their handlers.
        socket->setParent(this);

        connect(socket, &QWebSocket::textMessageReceived, this, [this, id, socket](const QString& text) {
            // Looked up by id for each message, because records move as the list grows or is
            // cleared. For the same reason c must not be used after the signal below, whose slots
            // may call clear().
            Connection* c = find(id);
            if (!c)
                return;
            ++c->messageCount;
            if (m_recordMessages)
                c->messages.append(text);
            emit messageReceived(id, text);
            // Only this exact text counts as a heartbeat; different spacing gets no answer. The
            // reply goes out after the signal's directly connected slots have run.
            if (m_answerHeartbeats && text == QLatin1String("{\"command\":\"heartbeat\"}"))
                socket->sendTextMessage(QStringLiteral("{\"command\":\"heartbeat_response\"}"));
        });
        connect(socket, &QWebSocket::disconnected, this, [this, id, socket] {
            if (Connection* c = find(id))
                c->closed = QDateTime::currentDateTimeUtc();
            // Removed before the signal, so slots already see the lower open count and send()
            // returns false for this id.
            m_sockets.remove(id);
            socket->deleteLater();
            emit connectionClosed(id);
        });
        // Emitted last, when the record, the socket entry and the handlers are in place, so a slot
        // can call send() with the new id at once.
        emit connectionOpened(id);
    }
}

} // namespace fleetsim
