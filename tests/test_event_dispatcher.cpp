#include "core/async/timer_queue.h"
#include "core/platform/epoll_event_dispatcher.h"

#include <QCoreApplication>
#include <QPointer>
#include <QSignalSpy>
#include <QSocketNotifier>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <glib.h>

#include <cerrno>
#include <memory>
#include <sys/socket.h>
#include <unistd.h>

using namespace ravikhub;
using namespace std::chrono_literals;

namespace {
// Both ends of a connected pair of local sockets, closed at the end.
struct SocketPair {
    int fd[2] = {-1, -1};
    SocketPair() { ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fd); }
    ~SocketPair()
    {
        for (int end : fd)
            if (end >= 0)
                ::close(end);
    }
    void send(char c) const { QCOMPARE(::write(fd[1], &c, 1), ssize_t(1)); }
};
} // namespace

// The whole test runs on the epoll loop (see main below): every QTRY and qWait turns it.
class TestEventDispatcher : public QObject {
    Q_OBJECT
private slots:
    void isTheThreadsDispatcher()
    {
        QVERIFY(qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance()));
    }

    // Timers fire in due order, repeat with their interval, and stop when stopped, from inside
    // their own handler too; a zero timer runs on the next turn.
    void timers()
    {
        QStringList fired;
        QTimer late, early, zero, repeating;
        late.setSingleShot(true);
        early.setSingleShot(true);
        zero.setSingleShot(true);
        connect(&late, &QTimer::timeout, this, [&] { fired << QStringLiteral("late"); });
        connect(&early, &QTimer::timeout, this, [&] { fired << QStringLiteral("early"); });
        connect(&zero, &QTimer::timeout, this, [&] { fired << QStringLiteral("zero"); });
        int beats = 0;
        connect(&repeating, &QTimer::timeout, this, [&] {
            if (++beats == 3)
                repeating.stop();
        });
        late.start(80ms);
        early.start(30ms);
        zero.start(0ms);
        repeating.start(10ms);
        QVERIFY(late.remainingTime() > 40);
        QTRY_COMPARE_WITH_TIMEOUT(fired.size(), 3, 5000);
        QCOMPARE(fired, (QStringList{"zero", "early", "late"}));
        QTRY_COMPARE_WITH_TIMEOUT(beats, 3, 5000);
        QTest::qWait(50);
        QCOMPARE(beats, 3);
        QVERIFY(!repeating.isActive());

        // A single-shot timer restarted from its own handler runs again, once per start.
        QTimer again;
        again.setSingleShot(true);
        int runs = 0;
        connect(&again, &QTimer::timeout, this, [&] {
            if (++runs < 3)
                again.start(0ms);
        });
        again.start(0ms);
        QTRY_COMPARE_WITH_TIMEOUT(runs, 3, 5000);
    }

    // On this loop a TimerQueue keeps no timer of its own: its entries are entries of the
    // loop's one schedule, beside Qt's timers, and a cancelled one leaves it at once.
    void timerQueueEntriesAreTheLoopsTimers()
    {
        auto *dispatcher = qobject_cast<EpollEventDispatcher *>(QAbstractEventDispatcher::instance());
        QVERIFY(dispatcher);
        const qsizetype before = dispatcher->timers().size();
        auto queue = std::make_unique<TimerQueue>();
        QStringList ran;
        const TimerQueue::Handle late = queue->once(1h, [&] { ran << QStringLiteral("late"); });
        queue->once(20ms, [&] { ran << QStringLiteral("soon"); });
        queue->every(1h, [] {});
        QTimer qtTimer;
        qtTimer.start(1h);
        QCOMPARE(dispatcher->timers().size(), before + 4);
        QCOMPARE(queue->size(), 3);
        QVERIFY(dispatcher->registeredTimers(queue.get()).isEmpty());
        QVERIFY(queue->cancel(late));
        QCOMPARE(dispatcher->timers().size(), before + 3);
        QTRY_COMPARE_WITH_TIMEOUT(ran, QStringList{QStringLiteral("soon")}, 5000);
        QCOMPARE(dispatcher->timers().size(), before + 2);
        queue.reset(); // takes its entries along
        QCOMPARE(dispatcher->timers().size(), before + 1);
        qtTimer.stop();
        QCOMPARE(dispatcher->timers().size(), before);
    }

    // A ready socket activates its notifier; a disabled one does not. A notifier deleted by
    // another's handler in the same turn is not activated.
    void socketNotifiers()
    {
        SocketPair first, second;
        QVERIFY(first.fd[0] >= 0 && second.fd[0] >= 0);
        QSocketNotifier one(first.fd[0], QSocketNotifier::Read);
        auto two = std::make_unique<QSocketNotifier>(second.fd[0], QSocketNotifier::Read);
        int oneActivated = 0, twoActivated = 0;
        connect(&one, &QSocketNotifier::activated, this, [&] {
            ++oneActivated;
            char c;
            while (::read(first.fd[0], &c, 1) > 0) {
            }
            two.reset(); // the other is ready in this same turn
        });
        connect(two.get(), &QSocketNotifier::activated, this, [&] {
            ++twoActivated;
            char c;
            while (::read(second.fd[0], &c, 1) > 0) {
            }
            one.setEnabled(false);
        });
        first.send('a');
        second.send('b');
        QTRY_VERIFY_WITH_TIMEOUT(oneActivated + twoActivated >= 1, 5000);
        QTest::qWait(20);
        // Whichever ran first put the other out of play for that turn.
        QCOMPARE(oneActivated + twoActivated, 1);

        one.setEnabled(true);
        first.send('c');
        QTRY_COMPARE_WITH_TIMEOUT(oneActivated, twoActivated ? 1 : 2, 5000);
        one.setEnabled(false);
        first.send('d');
        QTest::qWait(30);
        QCOMPARE(oneActivated, twoActivated ? 1 : 2);
    }

    // A write notifier on a socket with room is activated on the next turn. One whose socket is
    // full may be tried once, then waits without turning the loop until the peer has read.
    void writeNotifiers()
    {
        SocketPair pair;
        QVERIFY(pair.fd[0] >= 0);
        QSocketNotifier writable(pair.fd[0], QSocketNotifier::Write);
        int activations = 0;
        connect(&writable, &QSocketNotifier::activated, this, [&] {
            ++activations;
            writable.setEnabled(false);
        });
        QTRY_COMPARE_WITH_TIMEOUT(activations, 1, 5000);
        QTest::qWait(20);
        QCOMPARE(activations, 1);

        const QByteArray block(4096, 'x');
        while (::write(pair.fd[0], block.constData(), size_t(block.size())) > 0) {
        }
        QCOMPARE(errno, EAGAIN);
        int tries = 0;
        bool room = false;
        disconnect(&writable, nullptr, this, nullptr);
        connect(&writable, &QSocketNotifier::activated, this, [&] {
            ++tries;
            if (::write(pair.fd[0], "y", 1) == 1) {
                room = true;
                writable.setEnabled(false);
            }
        });
        writable.setEnabled(true);
        int turns = 0;
        QTimer counter;
        connect(&counter, &QTimer::timeout, this, [&] { ++turns; });
        counter.start(5ms);
        QTRY_VERIFY_WITH_TIMEOUT(turns >= 10, 5000);
        QVERIFY2(tries <= 1, qPrintable(QString::number(tries)));
        QVERIFY(!room);

        char sink[65536];
        while (::read(pair.fd[1], sink, sizeof sink) > 0) {
        }
        QTRY_VERIFY_WITH_TIMEOUT(room, 5000);
        const int after = tries;
        QTest::qWait(20);
        QCOMPARE(tries, after);
    }

    // An event posted from another thread wakes a loop that waits with no timer due.
    void postedFromAnotherThread()
    {
        bool called = false;
        std::unique_ptr<QThread> thread(QThread::create([this, &called] {
            QThread::msleep(50);
            QMetaObject::invokeMethod(this, [&called] { called = true; }, Qt::QueuedConnection);
        }));
        thread->start();
        QTRY_VERIFY_WITH_TIMEOUT(called, 5000);
        QVERIFY(thread->wait(5000));
    }

    // GLib's default context runs on this loop (libsecret completes its calls there): an idle
    // source and a timeout run, and a source added from another thread wakes a waiting loop.
    void glibSources()
    {
        QStringList ran;
        const auto note = [](gpointer list) -> gboolean {
            static_cast<QStringList *>(list)->append(QStringLiteral("ran"));
            return G_SOURCE_REMOVE;
        };
        g_idle_add(note, &ran);
        g_timeout_add(40, note, &ran);
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 2, 5000);

        std::unique_ptr<QThread> thread(QThread::create([&] {
            QThread::msleep(50);
            g_main_context_invoke(nullptr, note, &ran);
        }));
        thread->start();
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 3, 5000);
        QVERIFY(thread->wait(5000));
    }

    // Qt's sockets on this loop: a WebSocket opens, carries a message each way and closes.
    void webSocketExchange()
    {
        QWebSocketServer server(QStringLiteral("test"), QWebSocketServer::NonSecureMode);
        QVERIFY(server.listen(QHostAddress::LocalHost));
        QList<QString> atServer;
        connect(&server, &QWebSocketServer::newConnection, this, [&] {
            QWebSocket *peer = server.nextPendingConnection();
            connect(peer, &QWebSocket::textMessageReceived, peer, [&, peer](const QString &text) {
                atServer << text;
                peer->sendTextMessage(text.toUpper());
            });
        });
        QWebSocket client;
        QSignalSpy answers(&client, &QWebSocket::textMessageReceived);
        QSignalSpy closed(&client, &QWebSocket::disconnected);
        client.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/").arg(server.serverPort())));
        QTRY_COMPARE_WITH_TIMEOUT(client.state(), QAbstractSocket::ConnectedState, 5000);
        client.sendTextMessage(QStringLiteral("beat"));
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 1, 5000);
        QCOMPARE(answers.first().first().toString(), QStringLiteral("BEAT"));
        QCOMPARE(atServer, QList<QString>{QStringLiteral("beat")});
        // Larger than the sockets' buffers: both ends write it in parts, waiting for room.
        const QString large(4 * 1024 * 1024, QLatin1Char('l'));
        client.sendTextMessage(large);
        QTRY_COMPARE_WITH_TIMEOUT(answers.size(), 2, 10000);
        QCOMPARE(answers.last().first().toString(), large.toUpper());
        client.close();
        QTRY_COMPARE_WITH_TIMEOUT(closed.size(), 1, 5000);
    }
};

int main(int argc, char *argv[])
{
    auto *dispatcher = new EpollEventDispatcher;
    if (!dispatcher->isValid())
        return 1;
    QCoreApplication::setEventDispatcher(dispatcher);
    QCoreApplication app(argc, argv);
    TestEventDispatcher test;
    return QTest::qExec(&test, argc, argv);
}

#include "test_event_dispatcher.moc"
