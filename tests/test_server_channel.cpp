// The agent's WebSocket channel against hostile monitoring servers on loopback.

#include "core/monitor/server_channel.h"

#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>

#include <memory>

using namespace ravikhub;
using namespace std::chrono_literals;

class TestServerChannel : public QObject {
    Q_OBJECT

    std::unique_ptr<QWebSocketServer> m_server;
    QList<QWebSocket *> m_peers; // owned by the server
    QStringList m_received;

    QUrl url() const { return QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(m_server->serverPort())); }

private slots:
    void init()
    {
        m_server = std::make_unique<QWebSocketServer>(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
        QVERIFY(m_server->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        m_peers.clear();
        m_received.clear();
        connect(m_server.get(), &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *peer = m_server->nextPendingConnection()) {
                peer->setParent(m_server.get());
                connect(peer, &QWebSocket::textMessageReceived, this, [this](const QString &text) { m_received << text; });
                m_peers << peer;
            }
        });
    }

    void cleanup() { m_server.reset(); }

    // A message past the bound ends the connection, told in one line, and is never handed on,
    // whether it comes in one frame (stopped at the frame's header) or in many.
    void oversizedMessageEndsTheConnection_data()
    {
        QTest::addColumn<quint64>("frameSize");
        QTest::addColumn<qsizetype>("size");
        QTest::addColumn<bool>("delivered");
        QTest::newRow("small") << quint64(512 * 1024) << qsizetype(1000) << true;
        QTest::newRow("past the bound, one frame") << quint64(64 << 20) << qsizetype(ServerChannel::kMaxMessageBytes + 1) << false;
        QTest::newRow("past the bound, in fragments") << quint64(512 * 1024) << qsizetype(ServerChannel::kMaxMessageBytes + 1) << false;
    }

    void oversizedMessageEndsTheConnection()
    {
        QFETCH(quint64, frameSize);
        QFETCH(qsizetype, size);
        QFETCH(bool, delivered);
        TimerQueue timers;
        ServerChannel channel(timers);
        QSignalSpy messages(&channel, &ServerChannel::messageReceived);
        QSignalSpy notices(&channel, &ServerChannel::notice);
        QSignalSpy ended(&channel, &ServerChannel::ended);
        channel.open(url());
        QVERIFY(!channel.isOpen());
        QTRY_VERIFY_WITH_TIMEOUT(channel.isOpen() && m_peers.size() == 1, 5000);

        m_peers.first()->setOutgoingFrameSize(frameSize);
        m_peers.first()->sendTextMessage(QString(size, u'x'));
        if (delivered) {
            QTRY_COMPARE_WITH_TIMEOUT(messages.size(), 1, 5000);
            QCOMPARE(messages.first().first().toString().size(), size);
            QVERIFY(channel.isOpen());
            return;
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 10000);
        QCOMPARE(messages.size(), 0);
        QCOMPARE(notices.size(), 1);
        QCOMPARE(notices.first().first().toString(),
                 QStringLiteral("Dropped a WebSocket message larger than 16777216 bytes; the connection closes"));
        QVERIFY(!channel.isOpen());
    }

    // A server that accepts the connection but never answers the handshake: the attempt fails
    // like any other after the limit, once.
    void handshakeIsBounded()
    {
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        TimerQueue timers;
        ServerChannel channel(timers, 300ms);
        QSignalSpy errors(&channel, &ServerChannel::errorOccurred);
        QSignalSpy ended(&channel, &ServerChannel::ended);
        channel.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort())));
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors.first().first().toString(), QStringLiteral("WebSocket handshake not completed within 0.3 seconds"));
        QVERIFY(silent.hasPendingConnections()); // it was the handshake that stalled, not the connect
        QTest::qWait(400);
        QCOMPARE(ended.size(), 1);
        QCOMPARE(channel.state(), ServerChannel::State::ended);
        QCOMPARE(timers.size(), 0);

        // A channel that goes while its handshake runs takes its limit with it.
        {
            ServerChannel opening(timers, 300ms);
            opening.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort())));
            QCOMPARE(timers.size(), 1);
        }
        QCOMPARE(timers.size(), 0);
    }

    // Closing a channel whose connection is already gone (the server dropped it, or the
    // handshake ran out) writes nothing to the dead socket, and Qt has nothing to warn about.
    void closeAfterTheConnectionIsGone_data()
    {
        QTest::addColumn<bool>("handshakeStalls");
        QTest::newRow("server dropped the connection") << false;
        QTest::newRow("handshake ran out") << true;
    }

    void closeAfterTheConnectionIsGone()
    {
        QFETCH(bool, handshakeStalls);
        QTest::failOnWarning(QRegularExpression(QStringLiteral(".+")));
        QTcpServer silent;
        QVERIFY(silent.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        TimerQueue timers;
        ServerChannel channel(timers, 300ms);
        QSignalSpy ended(&channel, &ServerChannel::ended);
        if (handshakeStalls) {
            channel.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(silent.serverPort())));
        } else {
            channel.open(url());
            QTRY_VERIFY_WITH_TIMEOUT(channel.isOpen() && m_peers.size() == 1, 5000);
            m_peers.first()->abort();
        }
        QTRY_COMPARE_WITH_TIMEOUT(ended.size(), 1, 5000);
        channel.close();
        QCOMPARE(channel.state(), ServerChannel::State::closedByAgent);
    }

    // Text queued while the handshake runs is bounded; the oldest goes first, told in a line.
    void pendingTextIsBounded()
    {
        TimerQueue timers;
        ServerChannel channel(timers);
        QSignalSpy notices(&channel, &ServerChannel::notice);
        channel.open(url());
        const int sent = int(ServerChannel::kMaxPendingMessages) + 5;
        for (int i = 0; i < sent; ++i)
            channel.send(QByteArray::number(i));
        QCOMPARE(notices.size(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), int(ServerChannel::kMaxPendingMessages), 10000);
        QCOMPARE(m_received.first(), QStringLiteral("5"));
        QCOMPARE(m_received.last(), QString::number(sent - 1));
    }
};

QTEST_GUILESS_MAIN(TestServerChannel)
#include "test_server_channel.moc"
