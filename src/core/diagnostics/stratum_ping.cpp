/*
 * Turns a port text into a number and times one TCP connection from connect to completed close.
 * Both report trouble by throwing, and attempt runs as a coroutine that resumes on socket state
 * changes.
 */
#include "core/diagnostics/stratum_ping.h"

#include <QCoroSignal>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTcpSocket>

#include <memory>

namespace ravikhub {

quint16 StratumPing::parsePort(const QString &text)
{
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    if (!whole.match(text).hasMatch())
        throw PortFormatFailure(QStringLiteral("\"%1\" is not a whole decimal number").arg(text));
    bool ok = false;
    const qlonglong value = text.toLongLong(&ok);
    // The pattern lets signs through, so "+80" gives 80 while "-1" is refused here. A number too
    // long for 64 bits clears ok and gets the same range failure.
    if (!ok || value < 0 || value > 65535)
        throw Failure::bare(QStringLiteral("Port %1 is outside the range 0 to 65535").arg(text));
    return quint16(value);
}

QCoro::Task<qint64> StratumPing::attempt(QString host, quint16 port)
{
    // The socket belongs to this attempt alone, so the attempt ends on its own even when
    // nobody waits for it any more.
    auto socket = std::make_unique<QTcpSocket>();
    QElapsedTimer clock;
    clock.start();
    socket->connectToHost(host, port);
    // One change is not enough: the socket passes through lookup and connecting first, so the
    // state is checked again after each.
    while (socket->state() != QAbstractSocket::ConnectedState) {
        if (socket->state() == QAbstractSocket::UnconnectedState)
            throw SocketFailure(socket->errorString());
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    }
    socket->disconnectFromHost();
    while (socket->state() != QAbstractSocket::UnconnectedState)
        co_await qCoro(socket.get(), &QAbstractSocket::stateChanged);
    co_return clock.nsecsElapsed() / 1000;
}

} // namespace ravikhub
