#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>

#include "core/async/timer_queue.h"
#include <QUrl>
#include <QWebSocket>

#include <chrono>

namespace ravikhub {

/// One WebSocket connection of a monitored device to the monitoring server.
///
/// Text handed to `send` while the connection is still opening is sent in order once it
/// opens; text handed to a connection the peer has ended (or that failed to open) is
/// dropped without an error; text handed to a connection the agent closed fails.
/// A failed attempt is reported as `errorOccurred` followed by `ended`; a connection the
/// peer ends reports `ended` (possibly after an error). Neither is reported once the agent
/// has closed the connection itself.
///
/// The server is not trusted: a message or frame larger than kMaxMessageBytes ends the
/// connection (Qt stops reading it at its header), an opening handshake that does not
/// complete within the handshake limit fails like any other attempt, and at most
/// kMaxPendingMessages texts wait for the connection to open (the oldest go first).
/// What is dropped is told by `notice`.
class ServerChannel : public QObject {
    Q_OBJECT
public:
    enum class State { opening, open, ended, closedByAgent };

    /// Server messages are small commands; this leaves room for any legitimate one.
    static constexpr qint64 kMaxMessageBytes = 16 * 1024 * 1024;
    static constexpr qsizetype kMaxPendingMessages = 1000;
    static constexpr std::chrono::milliseconds kDefaultHandshakeLimit{20000};

    /// The handshake limit runs on `timers`, which must outlive the channel.
    explicit ServerChannel(TimerQueue &timers, std::chrono::milliseconds handshakeLimit = kDefaultHandshakeLimit,
                           QObject *parent = nullptr);
    ~ServerChannel() override;

    /// Opens the connection. TLS verifies the server's certificate against the system's
    /// authorities plus `extraAuthorities`.
    void open(const QUrl &url, const QList<QSslCertificate> &extraAuthorities = {});
    /// True when the text went on the wire now; false when it waits for the connection to
    /// open or is dropped because the peer ended it. Throws when the agent has closed it.
    bool send(const QByteArray &text);
    /// Closes the connection from the agent's side; nothing is reported afterwards.
    void close();

    State state() const { return m_state; }
    /// Whether `send` puts text on the wire now (rather than queueing or dropping it).
    bool isOpen() const { return m_state == State::open; }
    qsizetype pendingCount() const { return m_pending.size(); }

signals:
    /// The connection is open: text handed to `send` goes on the wire from now on.
    void opened();
    void messageReceived(const QString &text);
    void errorOccurred(const QString &error);
    void ended();
    /// One line for the agent's output about something dropped; not a failure by itself.
    void notice(const QString &line);

private:
    void onUnconnected();
    void stopHandshakeLimit();

    QWebSocket m_socket;
    TimerQueue &m_timers;
    TimerQueue::Handle m_handshakeDeadline = 0;
    std::chrono::milliseconds m_handshakeLimit;
    bool m_handshakeExpired = false;
    QList<QByteArray> m_pending;
    State m_state = State::opening;
};

} // namespace ravikhub
