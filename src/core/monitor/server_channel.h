#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QUrl>
#include <QWebSocket>

namespace ravikhub {

/// One WebSocket connection of a monitored device to the monitoring server.
///
/// Text handed to `send` while the connection is still opening is sent in order once it
/// opens; text handed to a connection the peer has ended (or that failed to open) is
/// dropped without an error; text handed to a connection the agent closed fails.
/// A failed attempt is reported as `errorOccurred` followed by `ended`; a connection the
/// peer ends reports `ended` (possibly after an error). Neither is reported once the agent
/// has closed the connection itself.
class ServerChannel : public QObject {
    Q_OBJECT
public:
    enum class State { opening, open, ended, closedByAgent };

    explicit ServerChannel(QObject *parent = nullptr);
    ~ServerChannel() override;

    /// Opens the connection. TLS verifies the server's certificate against the system's
    /// authorities plus those given to `setAdditionalCaCertificates`.
    void open(const QUrl &url);
    /// Throws a failure when the agent has closed this connection.
    void send(const QByteArray &text);
    /// Closes the connection from the agent's side; nothing is reported afterwards.
    void close();

    State state() const { return m_state; }

    /// Authorities trusted besides the system's for the monitoring server (tests use their
    /// own). Applies to connections opened afterwards.
    static void setAdditionalCaCertificates(const QList<QSslCertificate> &certificates);

signals:
    void messageReceived(const QString &text);
    void errorOccurred(const QString &error);
    void ended();

private:
    void onConnected();
    void onError();
    void onUnconnected();

    QWebSocket m_socket;
    QList<QByteArray> m_pending;
    State m_state = State::opening;
    bool m_endScheduled = false;
};

} // namespace ravikhub
