// The lean HTTP client for miner requests, against the simulator's HTTP server on loopback.

#include "core/async/failure.h"
#include "core/net/http_clients.h"
#include "core/net/http_get.h"
#include "core/net/network.h"
#include "core/net/plain_http_client.h"
#include "core/net/socket_multiplexer.h"
#include "sim_http_server.h"
#include "support/test_support.h"

#include <QDir>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTcpServer>
#include <QTemporaryFile>
#include <QTcpSocket>
#include <QNetworkAccessManager>
#include <QTest>
#include <QTimer>

#include <memory>
#include <sys/socket.h>
#include <unistd.h>

// Sends requests over loopback to a server whose handler is scripted by the test, then compares
// what the client returned with what the server recorded and with the connections left open or
// idle. run() waits for the client's task and turns a thrown Failure into text, so success and
// failure are compared as plain values. init() and cleanup() surround every test function and
// every data row, so request and connection counts start from nothing. The table of raw answers
// drives both the lean client and the scan's probe, and the general client is held to a body bound
// in the same manner.
Q_DECLARE_METATYPE(fleetsim::SimResponse)

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;

namespace {

// Holds either a response with an empty error, or no response with the failure's text. Tests
// branch on the error being empty, so the response is read only where one is expected.
struct Outcome {
    std::optional<HttpResponse> response;
    QString error;
};

// The answer the task ends with, or its failure's text.
Outcome outcomeOf(QCoro::Task<HttpResponse> &task, int timeoutMs = 10000)
{
    try {
        return {testsupport::await(task, timeoutMs), {}};
    } catch (const Failure &failure) {
        return {std::nullopt, failure.text()};
    }
}

Outcome run(PlainHttpClient &client, const QNetworkRequest &request, const QByteArray &method,
            const QByteArray &body = {}, std::chrono::milliseconds limit = 0ms)
{
    auto task = client.send(request, method, body, limit);
    return outcomeOf(task);
}

// A body of `size` bytes ('a' + position % 26) handed over as it is sent; `shortBy` bytes
// before its end the source has nothing more. `read` counts what was taken through `read`,
// `at` where the body is. Given a descriptor, the source offers its body as that file's
// (at the same offsets) for the connection to send itself.
struct CountingSource {
    std::shared_ptr<qint64> read = std::make_shared<qint64>(0);
    std::shared_ptr<qint64> at = std::make_shared<qint64>(0);

    HttpBodySource source(qint64 size, qint64 shortBy = 0, int fd = -1) const
    {
        HttpBodySource body{size, [read = this->read, at = this->at, end = size - shortBy](char *into, qint64 max, QString *) -> qint64 {
                                const qint64 n = std::min(max, end - *at);
                                for (qint64 i = 0; i < n; ++i)
                                    into[i] = char('a' + (*at + i) % 26);
                                *at += n;
                                *read += n;
                                return n;
                            }};
        if (fd >= 0) {
            body.fileRun = [fd, at = this->at, size] { return HttpBodySource::FileRun{fd, *at, size - *at}; };
            body.skip = [at = this->at](qint64 sent) { *at += sent; };
        }
        return body;
    }
};

// What holds a streamed body: nothing but its source, a file, or a pipe.
enum class Holder { None, File, Pipe };

// How many of this process's descriptors are open on what starts with `target` (a file's
// path, or "socket:").
int openOn(const QByteArray &target)
{
    int count = 0;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString &fd : fds.entryList(QDir::Files | QDir::System)) {
        char link[4096];
        const ssize_t n = ::readlink(QFile::encodeName(fds.filePath(fd)).constData(), link, sizeof link);
        count += n > 0 && QByteArrayView(link, n).startsWith(target) ? 1 : 0;
    }
    return count;
}

QByteArray expectedBody(qint64 size)
{
    QByteArray body(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        body[i] = char('a' + i % 26);
    return body;
}

} // namespace

Q_DECLARE_METATYPE(Holder)
Q_DECLARE_METATYPE(SimBodyFault::Kind)

class TestPlainHttpClient : public QObject {
    Q_OBJECT

    SimHttpServer *m_server = nullptr;
    // Replaced by destroyedWithAnExchangeOut(), so a test must leave here either a live client or
    // null for cleanup() to delete.
    PlainHttpClient *m_client = nullptr;

    // The path must begin with a slash: mid(1) drops it because the base URL already ends in one,
    // and keeping both would put a double slash in the request target.
    QUrl url(const QString &path) const { return QUrl(m_server->baseUrl() + path.mid(1)); }

private slots:
    void init()
    {
        m_server = new SimHttpServer(this);
        QVERIFY(m_server->listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        m_client = new PlainHttpClient(this);
    }

    void cleanup()
    {
        // The client goes first, so its connections end while the server is still there.
        delete m_client;
        delete m_server;
    }

    void answers_data()
    {
        // SimResponse can be a column type only because it is declared as a metatype at the top.
        QTest::addColumn<SimResponse>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: an answer is expected

        QTest::newRow("length-framed") << SimResponse::json({{"ok", true}}) << 200 << QByteArray(R"({"ok":true})") << QString();
        // The 40000 bytes must come back joined, with no chunk sizes or line ends left among them.
        SimResponse chunked = SimResponse::text(QByteArray(40000, 'x'));
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << 200 << QByteArray(40000, 'x') << QString();
        // Only a transport failure throws. A 404 resolves normally with its status and body, so
        // callers have to look at the status themselves.
        QTest::newRow("error status is an answer") << SimResponse::text("gone", 404) << 404 << QByteArray("gone") << QString();
        // Part of the body may arrive before the reset, yet the exchange must fail instead of
        // returning a short body. In the failing rows status 0 and the empty body are fillers that
        // answers() doesn't compare.
        SimResponse reset = SimResponse::text(QByteArray(100000, 'y'));
        reset.fault = SimFault::resetMidBody;
        QTest::newRow("reset mid-body") << reset << 0 << QByteArray() << QStringLiteral("Connection closed");
        SimResponse closed = SimResponse::text("never sent");
        closed.fault = SimFault::closeWithoutResponse;
        QTest::newRow("closed without answer") << closed << 0 << QByteArray() << QStringLiteral("Connection closed");
    }

    void answers()
    {
        QFETCH(SimResponse, answer);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_server->setHandler([answer](const RecordedRequest &) { return answer; });

        const Outcome outcome = run(*m_client, QNetworkRequest(url(QStringLiteral("/api/v1/summary"))), "GET");
        QCOMPARE(outcome.error, error);
        if (error.isEmpty()) {
            // Checked before the optional is dereferenced; QVERIFY leaves the test function when
            // it fails.
            QVERIFY(outcome.response);
            QCOMPARE(outcome.response->statusCode, status);
            QCOMPARE(outcome.response->body, body);
        }
        QCOMPARE(m_server->requests().size(), 1); // a fresh connection's failure is not repeated
    }

    void requestOnTheWire()
    {
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
        // The space stays encoded as %20 up to the wire; the recorded target is compared character
        // for character.
        QNetworkRequest request(url(QStringLiteral("/api/v1/settings?a=1&b=x%20y")));
        request.setRawHeader("accept", "application/json");
        request.setRawHeader("Authorization", "Bearer t0k");
        const Outcome outcome = run(*m_client, request, "POST", R"({"pools":[]})");
        QVERIFY2(outcome.response, qPrintable(outcome.error));

        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest &sent = m_server->requests().first();
        QCOMPARE(sent.method, QByteArray("POST"));
        QCOMPARE(sent.target, QStringLiteral("/api/v1/settings?a=1&b=x%20y"));
        QCOMPARE(sent.body, QByteArray(R"({"pools":[]})"));
        QStringList names;
        for (const auto &[name, value] : sent.headers)
            names << QString::fromLatin1(name);
        // The comparison covers order, spelling and completeness: Host first, the caller's headers
        // in the order they were set with their case kept, Content-Length last. A header the
        // client added by itself would fail here.
        QCOMPARE(names, (QStringList{"Host", "accept", "Authorization", "Content-Length"}));
        QCOMPARE(sent.header("Host"), QStringLiteral("127.0.0.1:%1").arg(m_server->port()).toLatin1());
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer t0k"));
    }

    // The general client gives up its kept connections only when none of its requests is
    // under way: a request in flight is never cut to save memory.
    void generalClientClosesItsConnectionsOnlyWhenIdle()
    {
        m_server->setHandler([](const RecordedRequest &) {
            SimResponse slow = SimResponse::json({{"ok", true}});
            slow.delay = 300;
            return slow;
        });
        HttpClients clients;
        auto task = clients.send(QNetworkRequest(url(QStringLiteral("/slow"))), "GET");
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 1, 5000);
        QVERIFY(!clients.closeIdleGeneralConnections());
        QCOMPARE(testsupport::await(task, 5000).statusCode, 200);
        QCOMPARE(m_server->openConnections(), 1); // kept for the next request
        QVERIFY(clients.closeIdleGeneralConnections());
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 0, 5000);
    }

    // A service request that fails gives its slot back: more failures in a row than there are
    // slots leave the next request free to go.
    void failedServiceRequestGivesItsSlotBack()
    {
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        const QUrl refused(QStringLiteral("http://127.0.0.1:%1/catalogue").arg(probe.serverPort()));
        probe.close();
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
        HttpClients clients;
        for (int i = 0; i <= HttpClients::kServiceRequestsInFlight; ++i) {
            auto failed = clients.sendToService(QNetworkRequest(refused), "GET", {}, 5000ms);
            QCOMPARE(outcomeOf(failed, 5000).error, QStringLiteral("Connection refused"));
        }
        const QNetworkRequest catalogue(url(QStringLiteral("/catalogue")));
        auto task = clients.sendToService(catalogue, "GET", {}, 5000ms);
        const Outcome answered = outcomeOf(task, 5000);
        QVERIFY(answered.response);
        QCOMPARE(answered.response->statusCode, 200);
    }

    void connectionKeptForTheNextRequest()
    {
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::text("ok"); });
        const QNetworkRequest request(url(QStringLiteral("/api/v1/info")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(run(*m_client, request, "GET").response);
        // Three requests but one open connection show reuse: a client that connected anew each
        // time could still pass the first check, but not the ones after it.
        QCOMPARE(m_server->requests().size(), 3);
        QCOMPARE(m_server->openConnections(), 1);
        QCOMPARE(m_client->idleConnectionCount(), 1);

        // A method that may not be repeated starts on a new connection, which then replaces
        // the idle one.
        QVERIFY(run(*m_client, request, "POST", "{}").response);
        QCOMPARE(m_client->idleConnectionCount(), 1);
        // Polled, since the server learns that the old connection closed only when its events are
        // handled, while the client's own count is already settled.
        QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 1, 5000);

        // The peer closing an idle connection is noticed while it waits.
        m_server->close();
        QTRY_COMPARE_WITH_TIMEOUT(m_client->idleConnectionCount(), 0, 5000);
    }

    // A kept-alive connection the peer closes just as a request goes out: a GET goes once
    // more on a new connection, a POST fails and is never sent twice.
    void closedKeptAliveConnection_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<int>("requests");
        QTest::addColumn<QString>("error");
        QTest::newRow("GET repeated") << QByteArray("GET") << 3 << QString();
        QTest::newRow("POST not repeated") << QByteArray("POST") << 2 << QStringLiteral("Connection closed");
    }

    void closedKeptAliveConnection()
    {
        QFETCH(QByteArray, method);
        QFETCH(int, requests);
        QFETCH(QString, error);
        // Counts requests over all connections and is captured by reference so that it lasts
        // between handler calls. In the GET row request 1 is answered, 2 is dropped and 3 is
        // answered; in the POST row the count stops at 2.
        int seen = 0;
        m_server->setHandler([&seen](const RecordedRequest &) {
            SimResponse answer = SimResponse::text("ok");
            if (++seen == 2)
                answer.fault = SimFault::closeWithoutResponse;
            return answer;
        });
        const QNetworkRequest request(url(QStringLiteral("/api/v1/summary")));
        // Leaves an idle connection behind. Without it the GET would start on a fresh connection,
        // whose failure is not repeated.
        QVERIFY(run(*m_client, request, "GET").response);
        const Outcome second = run(*m_client, request, method, method == "POST" ? "{}" : "");
        QCOMPARE(second.error, error);
        QCOMPARE(m_server->requests().size(), requests);
    }

    void transportFailures()
    {
        // Nothing listens on the port of a server that has just closed.
        QTcpServer probe;
        // With no port given the system picks a free one, which is read before closing because a
        // closed server no longer reports it.
        QVERIFY(probe.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        const quint16 freePort = probe.serverPort();
        probe.close();
        const Outcome refused = run(*m_client, QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(freePort))), "GET");
        QCOMPARE(refused.error, QStringLiteral("Connection refused"));

        // An answer that never comes is bounded by the limit.
        m_server->setHandler([](const RecordedRequest &) {
            SimResponse answer = SimResponse::text("late");
            answer.fault = SimFault::neverAnswer;
            return answer;
        });
        const QUrl slow = url(QStringLiteral("/api/v1/summary"));
        const Outcome late = run(*m_client, QNetworkRequest(slow), "GET", {}, 300ms);
        // The limit of 300 ms appears in the text as 0.3 seconds.
        QCOMPARE(late.error, QStringLiteral("No answer from %1 within 0.3 seconds").arg(slow.toString()));
        // A connection given up on must not be reused: the late answer could still arrive and be
        // read as the answer to the next request.
        QCOMPARE(m_client->idleConnectionCount(), 0);
    }

    void clientDestroyedWhileWaiting()
    {
        // A core torn down while a miner keeps a request waiting: the request's own time
        // limit, and the answer's arrival, come after the client is gone.
        m_server->setHandler([](const RecordedRequest &) {
            SimResponse answer = SimResponse::text("late");
            answer.fault = SimFault::neverAnswer;
            return answer;
        });
        auto timed = m_client->send(QNetworkRequest(url(QStringLiteral("/api/v1/summary"))), "GET", {}, 200ms);
        auto open = m_client->send(QNetworkRequest(url(QStringLiteral("/api/v1/info"))), "GET", {}, 0ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_server->requests().size(), 2, 5000);
        delete std::exchange(m_client, nullptr);
        QTest::qWait(400);
        QVERIFY(!timed.isReady());
        QVERIFY(!open.isReady());
    }

    // Answers a hostile or broken peer sends over a kept-alive connection. Each must end the
    // exchange at once with the answer or a clear reason: never a crash, never a wait for the
    // exchange's limit. The connection is kept only after an answer that framed itself.
    void hostileAnswers_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: an answer is expected

        const QString tooLarge = QStringLiteral("Answer larger than 67108864 bytes");
        const QByteArray chunkedHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
        QTest::newRow("chunk size near 2^63") << chunkedHead + "7ffffffffffffff0\r\nabc\r\n0\r\n\r\n" << 0 << QByteArray() << tooLarge;
        QTest::newRow("chunk size past 64 bits") << chunkedHead + "1000000000000000000000\r\nabc\r\n" << 0 << QByteArray() << tooLarge;
        QTest::newRow("chunk size not a number") << chunkedHead + "zz\r\nabc\r\n" << 0 << QByteArray()
                                                 << QStringLiteral("Malformed HTTP answer: bad chunk size");
        QTest::newRow("chunk longer than its size") << chunkedHead + "2\r\nabc\r\n0\r\n\r\n" << 0 << QByteArray()
                                                    << QStringLiteral("Malformed HTTP answer: chunk not followed by CRLF");
        QTest::newRow("chunked with trailer") << chunkedHead + "3\r\nabc\r\n0\r\nX-Sum: 1\r\n\r\n" << 200 << QByteArray("abc") << QString();
        QTest::newRow("chunks named in the first of two fields")
            << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: identity\r\n\r\n3\r\nabc\r\n0\r\n\r\n")
            << 200 << QByteArray("abc") << QString();
        QTest::newRow("Content-Length past 64 bits") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\nabc")
                                                     << 0 << QByteArray() << tooLarge;
        QTest::newRow("negative Content-Length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: -3\r\n\r\nabc") << 0
                                                 << QByteArray() << QStringLiteral("Malformed HTTP answer: bad Content-Length");
        QTest::newRow("not HTTP") << QByteArray("SSH-2.0-OpenSSH\r\n\r\n") << 0 << QByteArray()
                                  << QStringLiteral("Malformed HTTP answer: bad status line");
        QTest::newRow("204 without length") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204 << QByteArray() << QString();
        QTest::newRow("304 with length of the resource")
            << QByteArray("HTTP/1.1 304 Not Modified\r\nContent-Length: 120\r\n\r\n") << 304 << QByteArray() << QString();
        QTest::newRow("100 Continue, then the answer")
            << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok") << 200 << QByteArray("ok") << QString();
        QByteArray endless;
        for (int i = 0; i < 20; ++i)
            endless += "HTTP/1.1 103 Early Hints\r\n\r\n";
        QTest::newRow("interim answers without end") << endless << 0 << QByteArray()
                                                     << QStringLiteral("Malformed HTTP answer: too many interim answers");
    }

    void hostileAnswers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QString, error);
        m_server->setHandler([raw](const RecordedRequest &) {
            SimResponse answer;
            answer.raw = raw;
            return answer;
        });
        // The limit also checks promptness: had the client waited for it, the error would be the
        // "No answer from" text and the comparison would fail.
        const Outcome outcome = run(*m_client, QNetworkRequest(url(QStringLiteral("/api/v1/summary"))), "GET", {}, 5000ms);
        QCOMPARE(outcome.error, error);
        if (error.isEmpty()) {
            QCOMPARE(outcome.response->statusCode, status);
            QCOMPARE(outcome.response->body, body);
        }
        // One idle connection after a good answer, none after a failed one, because the place
        // where a malformed answer ends is unknown.
        QCOMPARE(m_client->idleConnectionCount(), error.isEmpty() ? 1 : 0);
    }

    // The scan's probe reads answers through the same parser: the same peers end its exchange
    // at once, with the answer or without one.
    void probeHostileAnswers_data() { hostileAnswers_data(); }

    void probeHostileAnswers()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, status);
        QFETCH(QString, error);
        m_server->setHandler([raw](const RecordedRequest &) {
            SimResponse answer;
            answer.raw = raw;
            return answer;
        });
        bool done = false;
        // No limit of its own: an answer it cannot judge would leave it waiting.
        HttpGet probe(m_server->address(), m_server->port(), QStringLiteral("miner"), 0ms,
                      [&done](HttpGet &) { done = true; });
        probe.start();
        QTRY_VERIFY_WITH_TIMEOUT(done, 5000);
        QCOMPARE(probe.response().has_value(), error.isEmpty());
        if (probe.response())
            QCOMPARE(probe.response()->statusCode, status);
    }

    // The general client stops reading an answer whose body passes the caller's bound, by
    // default the lean client's: whether the peer announces the size or just keeps sending.
    void generalClientBoundsTheAnswer_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<qint64>("maxBytes");
        QTest::addColumn<QString>("error");
        // 2147483648 is 2^31, one more than a signed 32-bit integer holds. Three bytes follow, so
        // the refusal has to come from the announced length.
        QTest::newRow("2 GB announced, default bound")
            << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 2147483648\r\n\r\nabc") << kDefaultMaxAnswerBytes
            << QStringLiteral("Answer larger than 67108864 bytes");
        // Without a length the body runs until the close, so the bytes must be counted as they
        // arrive: 8388608 are sent against a bound of 1048576.
        QTest::newRow("8 MiB to the end of the stream, 1 MiB bound")
            << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") + QByteArray(8 << 20, 'x') << qint64(1 << 20)
            << QStringLiteral("Answer larger than 1048576 bytes");
        // Three bytes against a bound of three: the bound itself is still allowed.
        QTest::newRow("within the bound") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 3\r\n\r\nabc") << qint64(3) << QString();
    }

    void generalClientBoundsTheAnswer()
    {
        QFETCH(QByteArray, raw);
        QFETCH(qint64, maxBytes);
        QFETCH(QString, error);
        m_server->setHandler([raw](const RecordedRequest &) {
            SimResponse answer;
            answer.raw = raw;
            return answer;
        });
        QNetworkAccessManager client;
        auto task = sendHttpRequest(client, QNetworkRequest(url(QStringLiteral("/api/v1/info"))), "GET", {}, 5000ms, maxBytes);
        const Outcome outcome = outcomeOf(task);
        QCOMPARE(outcome.error, error);
        if (error.isEmpty())
            QCOMPARE(outcome.response->body, QByteArray("abc"));
    }

    // A body produced as it is sent (the firmware upload): the bytes on the wire are the
    // source's, after a Content-Length of all of them; a source that runs dry before its
    // stated size fails the request rather than leaving the peer waiting for the rest. A body
    // held by a file goes from its descriptor (nothing through the source's read), and
    // through the read where the descriptor is one sendfile refuses (a pipe's) or the file
    // ends early.
    void streamedBody_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<qint64>("shortBy");
        QTest::addColumn<Holder>("holder");
        QTest::addColumn<qint64>("throughRead"); // -1: the whole body
        QTest::addColumn<QString>("error");
        const QString early = QStringLiteral("The request's body ended before its stated length");
        QTest::newRow("whole, many blocks") << qint64(3 << 20) + 7 << qint64(0) << Holder::None << qint64(-1) << QString();
        QTest::newRow("source ends early") << qint64(200000) << qint64(1000) << Holder::None << qint64(-1) << early;
        QTest::newRow("from a file") << qint64(9 << 20) + 7 << qint64(0) << Holder::File << qint64(0) << QString();
        QTest::newRow("file shorter than stated") << qint64(9 << 20) + 7 << qint64(1000) << Holder::File << qint64(0) << early;
        QTest::newRow("descriptor sendfile refuses") << qint64(3 << 20) + 7 << qint64(0) << Holder::Pipe << qint64(-1) << QString();
    }

    void streamedBody()
    {
        QFETCH(qint64, size);
        QFETCH(qint64, shortBy);
        QFETCH(Holder, holder);
        QFETCH(qint64, throughRead);
        QFETCH(QString, error);
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
        QTemporaryFile file;
        int pipeEnds[2] = {-1, -1};
        int fd = -1;
        if (holder == Holder::File) {
            QVERIFY(file.open());
            QCOMPARE(file.write(expectedBody(size - shortBy)), size - shortBy);
            QVERIFY(file.flush());
            fd = file.handle();
        } else if (holder == Holder::Pipe) {
            QCOMPARE(::pipe(pipeEnds), 0);
            fd = pipeEnds[0];
        }
        const auto closePipe = qScopeGuard([&pipeEnds] {
            for (const int end : pipeEnds)
                if (end >= 0)
                    ::close(end);
        });
        const CountingSource counting;
        auto task = m_client->send(QNetworkRequest(url(QStringLiteral("/api/v1/firmware/update"))), "POST",
                                   counting.source(size, shortBy, fd), 10000ms, PlainHttpClient::kMaxResponseBytes);
        const Outcome outcome = outcomeOf(task, 15000);
        QCOMPARE(outcome.error, error);
        QCOMPARE(*counting.read, throughRead < 0 ? size - shortBy : throughRead);
        if (!error.isEmpty())
            return;
        QCOMPARE(m_server->requests().size(), 1);
        const RecordedRequest &sent = m_server->requests().first();
        QCOMPARE(sent.header("Content-Length"), QByteArray::number(size));
        QVERIFY(sent.body == expectedBody(size));
    }

    // A miner that answers before the body is through (a refusal of the upload) and reads on:
    // the answer ends the exchange at once, and the rest of the body is not sent, whether it
    // comes through the source's read or from a file (a sparse one here).
    void answerBeforeTheBodyIsThrough_data()
    {
        QTest::addColumn<bool>("fromFile");
        QTest::newRow("through the read") << false;
        QTest::newRow("from a file") << true;
    }

    void answerBeforeTheBodyIsThrough()
    {
        QFETCH(bool, fromFile);
        QTcpServer early;
        QVERIFY(early.listen(QHostAddress(QStringLiteral("127.0.0.1"))));
        QObject::connect(&early, &QTcpServer::newConnection, &early, [&early] {
            QTcpSocket *peer = early.nextPendingConnection();
            auto answered = std::make_shared<bool>(false);
            QObject::connect(peer, &QTcpSocket::readyRead, peer, [peer, answered] {
                peer->readAll(); // drained: the client's send never blocks on a full window for good
                if (!std::exchange(*answered, true))
                    peer->write("HTTP/1.1 413 Payload Too Large\r\nContent-Length: 4\r\n\r\nbig!");
            });
        });
        const CountingSource counting;
        const qint64 size = qint64(512) << 20;
        QTemporaryFile file;
        if (fromFile) {
            QVERIFY(file.open());
            QVERIFY(file.resize(size));
        }
        auto task = m_client->send(QNetworkRequest(QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1/firmware/update").arg(early.serverPort()))),
                                   "POST", counting.source(size, 0, fromFile ? file.handle() : -1), 20000ms,
                                   PlainHttpClient::kMaxResponseBytes);
        const HttpResponse response = testsupport::await(task, 20000);
        QCOMPARE(response.statusCode, 413);
        QCOMPARE(response.body, QByteArray("big!"));
        QVERIFY2(*counting.at < size, "the body went on after the answer");
        QCOMPARE(m_client->idleConnectionCount(), 0);
    }

    // A file part on its way from the pump's threads, ended by the miner (it stops reading,
    // resets the connection, answers early) or by the owner (the exchange's limit, the client
    // torn down): the end is reported once, nothing more is sent, and the socket and the
    // pump's duplicate of the file are closed once the worker has let go of them (a miner
    // that stopped reading keeps its own end open).
    void pumpEnds_data()
    {
        QTest::addColumn<SimBodyFault::Kind>("fault");
        QTest::addColumn<bool>("destroyClient");
        QTest::addColumn<int>("status"); // 0: a failure
        QTest::addColumn<QString>("error"); // "limit": the exchange's limit's
        QTest::newRow("miner stops reading: the limit") << SimBodyFault::Kind::stopReading << false << 0 << QStringLiteral("limit");
        QTest::newRow("miner resets mid-body") << SimBodyFault::Kind::reset << false << 0 << QStringLiteral("Connection closed");
        QTest::newRow("miner answers mid-body") << SimBodyFault::Kind::answer << false << 413 << QString();
        QTest::newRow("client torn down") << SimBodyFault::Kind::stopReading << true << 0 << QString();
    }

    void pumpEnds()
    {
        QFETCH(SimBodyFault::Kind, fault);
        QFETCH(bool, destroyClient);
        QFETCH(int, status);
        QFETCH(QString, error);
        const QUrl to = url(QStringLiteral("/api/v1/firmware/update"));
        if (error == QLatin1String("limit"))
            error = noAnswerWithin(to, 1000ms);
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
        m_server->setBodyFault({fault, qint64(4) << 20, SimResponse::text("big!", 413)});
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("image.bin")));
        QVERIFY(file.open(QIODevice::ReadWrite));
        const qint64 size = qint64(1) << 30; // sparse: none of it is sent whole in this time
        QVERIFY(file.resize(size));
        const QByteArray path = QFile::encodeName(file.fileName());
        const int sockets = openOn("socket:");
        const CountingSource counting;
        auto task = m_client->send(QNetworkRequest(to), "POST", counting.source(size, 0, file.handle()), destroyClient ? 0ms : 1000ms,
                                   PlainHttpClient::kMaxResponseBytes);
        if (destroyClient) {
            QTRY_COMPARE_WITH_TIMEOUT(m_server->openConnections(), 1, 5000);
            QTest::qWait(200); // the worker blocks on the stalled socket
            delete std::exchange(m_client, nullptr);
            QVERIFY(!task.isReady());
        } else {
            const Outcome outcome = outcomeOf(task, 15000);
            QCOMPARE(outcome.error, error);
            QCOMPARE(outcome.response ? outcome.response->statusCode : 0, status);
            QCOMPARE(m_client->idleConnectionCount(), 0);
        }
        QVERIFY2(*counting.at < size, "the body went on after its end");
        const int stalled = fault == SimBodyFault::Kind::stopReading ? 1 : 0;
        QTRY_COMPARE_WITH_TIMEOUT(openOn("socket:"), sockets + stalled, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(openOn(path), 1, 5000); // the test's own
        QCOMPARE(*counting.read, qint64(0));
    }

    // Miners are reached through the lean client only: another address fails at once,
    // sending nothing (there is no other client to hand it to).
    void minerRequestOnlyToAnAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::newRow("host name") << "http://localhost:%1/api/v1/info";
        QTest::newRow("https") << "https://127.0.0.1:%1/api/v1/info";
    }

    void minerRequestOnlyToAnAddress()
    {
        QFETCH(QString, url);
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
        HttpClients clients;
        auto task = clients.sendToMiner(QNetworkRequest(QUrl(url.arg(m_server->port()))), "GET", {}, 5000ms);
        QCOMPARE(outcomeOf(task).error, QStringLiteral("A miner is reached over plain http at its IP address only"));
        QTest::qWait(100);
        QCOMPARE(m_server->requests().size(), 0);
    }

    // Sockets that stay ready (a scan's refused probes, each replaced by the next at once) must
    // not keep the event loop from its timers and deferred deletes: the multiplexer hands over
    // one batch, and the loop runs before the next.
    void readySocketsLeaveTheLoopRunning()
    {
        SocketMultiplexer multiplexer;
        QVERIFY(multiplexer.isValid());
        struct State {
            SocketMultiplexer *multiplexer;
            std::vector<int> fds;
            int calls = 0;
            bool timerRan = false;
            bool starved = false;
            void stopAll()
            {
                for (const int fd : fds)
                    multiplexer->remove(fd);
            }
        } state{&multiplexer, {}};
        struct Ready final : SocketWatcher {
            State *state;
            explicit Ready(State *s) : state(s) {}
            void onSocketReadable() override
            {
                if (++state->calls > 4 * 256 && !state->timerRan && !state->starved) {
                    state->starved = true;
                    state->stopAll(); // without this the loop would never come back
                }
            }
            void onSocketWritable() override {}
        };
        std::vector<std::unique_ptr<Ready>> watchers;
        for (int i = 0; i < 300; ++i) {
            int pair[2];
            QCOMPARE(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
            QCOMPARE(::write(pair[1], "x", 1), 1); // never read: readable for good
            state.fds.insert(state.fds.end(), {pair[0], pair[1]});
            watchers.push_back(std::make_unique<Ready>(&state));
            QVERIFY(multiplexer.watch(pair[0], watchers.back().get(), true, false));
        }
        QTimer::singleShot(0, [&state] { state.timerRan = true; });
        QTRY_VERIFY_WITH_TIMEOUT(state.timerRan, 5000);
        QVERIFY(!state.starved);
        state.stopAll();
        for (const int fd : state.fds)
            ::close(fd);
    }

    void onlyPlainHttpToAnAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("plain");
        // Qt Test stores a string literal streamed into a row as a QString, which matches the
        // column's type.
        QTest::newRow("IPv4 literal") << "http://127.0.0.1/api/v1/info" << true;
        // Refused even though the name usually leads to the same machine: the host must be a
        // literal address.
        QTest::newRow("host name") << "http://localhost/api/v1/info" << false;
        QTest::newRow("https") << "https://127.0.0.1/api/v1/info" << false;
    }

    void onlyPlainHttpToAnAddress()
    {
        QFETCH(QString, url);
        QFETCH(bool, plain);
        QCOMPARE(PlainHttpClient::canSend(QUrl(url)), plain);
    }
};

// Sockets, timers and the waits above need an event loop but no display, so a core application is
// enough.
QTEST_GUILESS_MAIN(TestPlainHttpClient)
#include "test_plain_http_client.moc"
