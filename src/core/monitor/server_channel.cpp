#include "core/monitor/server_channel.h"

#include "core/async/failure.h"

#include <QNetworkProxy>
#include <QSslConfiguration>
#include <QTimer>

namespace ravikhub {

ServerChannel::ServerChannel(TimerQueue &timers, std::chrono::milliseconds handshakeLimit, QObject *parent)
    : QObject(parent), m_timers(timers), m_handshakeLimit(handshakeLimit)
{
    m_socket.setProxy(QNetworkProxy::NoProxy);
    // Qt checks a frame's length at its header and ends the connection, so an oversized
    // message is never buffered.
    m_socket.setMaxAllowedIncomingFrameSize(quint64(kMaxMessageBytes));
    m_socket.setMaxAllowedIncomingMessageSize(quint64(kMaxMessageBytes));
    connect(&m_socket, &QWebSocket::connected, this, [this] {
        if (m_state != State::opening)
            return;
        stopHandshakeLimit();
        m_state = State::open;
        const QList<QByteArray> pending = std::exchange(m_pending, {});
        for (const QByteArray &text : pending)
            m_socket.sendTextMessage(QString::fromUtf8(text));
        emit opened();
    });
    connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &text) {
        if (m_state == State::open)
            emit messageReceived(text);
    });
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this, [this] {
        if (m_state == State::closedByAgent || m_handshakeExpired)
            return;
        emit errorOccurred(m_socket.errorString());
        // Some failures leave the socket unconnected without a further state change.
        if (m_socket.state() == QAbstractSocket::UnconnectedState)
            onUnconnected();
    });
    connect(&m_socket, &QWebSocket::stateChanged, this, [this](QAbstractSocket::SocketState state) {
        if (state == QAbstractSocket::UnconnectedState)
            onUnconnected();
    });
    connect(&m_socket, &QWebSocket::disconnected, this, &ServerChannel::onUnconnected);
}

ServerChannel::~ServerChannel()
{
    stopHandshakeLimit();
    m_socket.disconnect(this);
    m_socket.abort();
}

void ServerChannel::open(const QUrl &url, const QList<QSslCertificate> &extraAuthorities)
{
    if (url.scheme() == QLatin1String("wss")) {
        QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
        if (!extraAuthorities.isEmpty())
            configuration.addCaCertificates(extraAuthorities);
        configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
        m_socket.setSslConfiguration(configuration);
    }
    m_state = State::opening;
    m_handshakeExpired = false;
    stopHandshakeLimit();
    m_handshakeDeadline = m_timers.once(m_handshakeLimit, [this] {
        m_handshakeDeadline = 0;
        if (m_state != State::opening)
            return;
        // Reported like any failed attempt; what the abort below raises belongs to this failure.
        m_handshakeExpired = true;
        emit errorOccurred(QStringLiteral("WebSocket handshake not completed within %1 seconds")
                               .arg(double(m_handshakeLimit.count()) / 1000.0));
        m_socket.abort();
        onUnconnected();
    });
    m_socket.open(url);
}

bool ServerChannel::send(const QByteArray &text)
{
    switch (m_state) {
    case State::closedByAgent:
        throw Failure::bare(QStringLiteral("WebSocketChannelException: the connection has been closed"));
    case State::ended:
        return false;
    case State::opening:
        if (m_pending.size() >= kMaxPendingMessages) {
            m_pending.removeFirst();
            emit notice(QStringLiteral("Dropped the oldest message waiting for the WebSocket to open (%1 waiting)")
                            .arg(kMaxPendingMessages));
        }
        m_pending.append(text);
        return false;
    case State::open:
        m_socket.sendTextMessage(QString::fromUtf8(text));
        return true;
    }
    return false;
}

void ServerChannel::close()
{
    if (m_state == State::closedByAgent)
        return;
    m_state = State::closedByAgent;
    stopHandshakeLimit();
    m_pending.clear();
    m_socket.disconnect(this);
    // A close frame only goes out on a live connection: once the server dropped it or its
    // handshake ran out, Qt would write the frame to a closed socket (and warn).
    if (m_socket.state() == QAbstractSocket::ConnectedState)
        m_socket.close();
    else
        m_socket.abort();
}

void ServerChannel::onUnconnected()
{
    if (m_state == State::closedByAgent || m_state == State::ended)
        return;
    // The end is reported on the next turn of the loop, after any error of the same failure.
    m_state = State::ended;
    stopHandshakeLimit();
    m_pending.clear();
    if (m_socket.closeCode() == QWebSocketProtocol::CloseCodeTooMuchData)
        emit notice(QStringLiteral("Dropped a WebSocket message larger than %1 bytes; the connection closes")
                        .arg(kMaxMessageBytes));
    QTimer::singleShot(0, this, [this] {
        if (m_state != State::closedByAgent)
            emit ended();
    });
}

void ServerChannel::stopHandshakeLimit()
{
    // Only while a limit runs: a channel closed earlier may be deleted after the queue.
    if (m_handshakeDeadline)
        m_timers.cancel(std::exchange(m_handshakeDeadline, 0));
}

} // namespace ravikhub
