// The lean HTTP client for miner requests, against the simulator's HTTP server on loopback.

#include "core/async/failure.h"
#include "core/net/plain_http_client.h"
#include "sim_http_server.h"
#include "support/test_support.h"

#include <QTcpServer>
#include <QTest>

Q_DECLARE_METATYPE(fleetsim::SimResponse)

using namespace ravikhub;
using namespace fleetsim;
using namespace std::chrono_literals;

namespace {

struct Outcome {
    std::optional<HttpResponse> response;
    QString error;
};

Outcome run(PlainHttpClient &client, const QNetworkRequest &request, const QByteArray &method,
            const QByteArray &body = {}, std::chrono::milliseconds limit = 0ms)
{
    auto task = client.send(request, method, body, limit);
    try {
        return {testsupport::await(task, 10000), {}};
    } catch (const Failure &failure) {
        return {std::nullopt, failure.text()};
    }
}

} // namespace

class TestPlainHttpClient : public QObject {
    Q_OBJECT

    SimHttpServer *m_server = nullptr;
    PlainHttpClient *m_client = nullptr;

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
        delete m_client;
        delete m_server;
    }

    void answers_data()
    {
        QTest::addColumn<SimResponse>("answer");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("error"); // empty: an answer is expected

        QTest::newRow("length-framed") << SimResponse::json({{"ok", true}}) << 200 << QByteArray(R"({"ok":true})") << QString();
        SimResponse chunked = SimResponse::text(QByteArray(40000, 'x'));
        chunked.chunked = true;
        QTest::newRow("chunked") << chunked << 200 << QByteArray(40000, 'x') << QString();
        QTest::newRow("error status is an answer") << SimResponse::text("gone", 404) << 404 << QByteArray("gone") << QString();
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
            QVERIFY(outcome.response);
            QCOMPARE(outcome.response->statusCode, status);
            QCOMPARE(outcome.response->body, body);
        }
        QCOMPARE(m_server->requests().size(), 1); // a fresh connection's failure is not repeated
    }

    void requestOnTheWire()
    {
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::json({{"ok", true}}); });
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
        QCOMPARE(names, (QStringList{"Host", "accept", "Authorization", "Content-Length"}));
        QCOMPARE(sent.header("Host"), QStringLiteral("127.0.0.1:%1").arg(m_server->port()).toLatin1());
        QCOMPARE(sent.header("Authorization"), QByteArray("Bearer t0k"));
    }

    void connectionKeptForTheNextRequest()
    {
        m_server->setHandler([](const RecordedRequest &) { return SimResponse::text("ok"); });
        const QNetworkRequest request(url(QStringLiteral("/api/v1/info")));
        for (int i = 0; i < 3; ++i)
            QVERIFY(run(*m_client, request, "GET").response);
        QCOMPARE(m_server->requests().size(), 3);
        QCOMPARE(m_server->openConnections(), 1);
        QCOMPARE(m_client->idleConnectionCount(), 1);

        // A method that may not be repeated starts on a new connection, which then replaces
        // the idle one.
        QVERIFY(run(*m_client, request, "POST", "{}").response);
        QCOMPARE(m_client->idleConnectionCount(), 1);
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
        int seen = 0;
        m_server->setHandler([&seen](const RecordedRequest &) {
            SimResponse answer = SimResponse::text("ok");
            if (++seen == 2)
                answer.fault = SimFault::closeWithoutResponse;
            return answer;
        });
        const QNetworkRequest request(url(QStringLiteral("/api/v1/summary")));
        QVERIFY(run(*m_client, request, "GET").response);
        const Outcome second = run(*m_client, request, method, method == "POST" ? "{}" : "");
        QCOMPARE(second.error, error);
        QCOMPARE(m_server->requests().size(), requests);
    }

    void transportFailures()
    {
        // Nothing listens on the port of a server that has just closed.
        QTcpServer probe;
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
        QCOMPARE(late.error, QStringLiteral("No answer from %1 within 0.3 seconds").arg(slow.toString()));
        QCOMPARE(m_client->idleConnectionCount(), 0);
    }

    void onlyPlainHttpToAnAddress_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("plain");
        QTest::newRow("IPv4 literal") << "http://127.0.0.1/api/v1/info" << true;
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

QTEST_GUILESS_MAIN(TestPlainHttpClient)
#include "test_plain_http_client.moc"
