// The fleet simulator seen from the wire: what the product's tests rely on.
#include "fleet_sim.h"
#include "sim_monitoring_server.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QTimer>
#include <QWebSocket>
#include <QSocketNotifier>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace fleetsim;
using nlohmann::ordered_json;

using MinerSetup = std::function<void(SimMiner&)>;
// The data tables below carry these types as columns, and QTest::addColumn and QFETCH need a
// metatype for that. The macro specialises a Qt template, so it stays outside the anonymous
// namespace.
Q_DECLARE_METATYPE(MinerSetup)
Q_DECLARE_METATYPE(fleetsim::MinerIdentity)

namespace {

// Default upper bound for one exchange in fetch() and rawExchange(). Running into it raises no
// failure by itself: the caller sees finished == false or End::open and has to check.
constexpr int hardTimeoutMs = 5000;

// When the limit passes first, the defaults stay: NoError, status 0 and an empty body. So `error`
// says nothing until `finished` has been checked.
struct Reply {
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray contentType;
    QByteArray body;
    bool finished = false;
};

// One request through QNetworkAccessManager, bounded by `limitMs` (the reply is aborted then).
Reply fetch(QNetworkAccessManager& nam, const QString& url, const QByteArray& method = "GET", const QByteArray& body = {},
            const QByteArray& contentType = {}, int limitMs = hardTimeoutMs)
{
    // Braces make this an object; with parentheses the line would parse as a function declaration.
    QNetworkRequest request{QUrl(url)};
    if (!contentType.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    // The custom-verb call takes the method as bytes, so one helper serves GET, POST and whatever
    // a routing row asks for.
    QNetworkReply* reply = nam.sendCustomRequest(request, method, body);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    // Whichever comes first, the end of the reply or the limit, leaves the loop. The signals
    // arrive through this thread's event delivery, so connecting after the request was sent misses
    // nothing.
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(limitMs);
    loop.exec();
    Reply r;
    // The reply itself is asked, not which signal ended the loop, so one that completes just as
    // the limit fires still counts as finished.
    r.finished = reply->isFinished();
    if (r.finished) {
        r.error = reply->error();
        // Without a status line the attribute is an invalid QVariant, which converts to 0. The
        // "close without response" row relies on that.
        r.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        r.contentType = reply->rawHeader("Content-Type");
        r.body = reply->readAll();
    } else {
        // Ends the transfer so it does not run on into the next test. Partial data is dropped on
        // purpose: `body` stays empty for an unfinished reply.
        reply->abort();
    }
    // The reply belongs to this function, since initTestCase() turns the manager's own deletion
    // off.
    reply->deleteLater();
    return r;
}

// `open` means that no end was seen before waiting stopped, either because the limit passed or
// because `done` held.
enum class End { open, fin, reset };

struct RawResult {
    QByteArray data;
    End end = End::open;
};

// Writes `bytes` on a fresh plain socket and reads until the peer closes (FIN or RST),
// `done` holds or the limit passes. A plain socket tells a reset from an orderly close.
RawResult rawExchange(const QHostAddress& host, quint16 port, const QByteArray& bytes,
                      const std::function<bool(const QByteArray&)>& done = {}, int limitMs = hardTimeoutMs)
{
    // A failed socket, connect or send returns this untouched value, so it looks like an open
    // connection that delivered no data.
    RawResult result;
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return result;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    // toIPv4Address() gives host byte order while the socket API wants network order, as for the
    // port above.
    addr.sin_addr.s_addr = htonl(host.toIPv4Address());
    // Loopback to a listening socket: the kernel completes the handshake at once.
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0
        || ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL) != bytes.size()) {
        ::close(fd);
        return result;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Reading is driven by the event loop rather than by a blocking recv, so other objects of this
    // thread keep receiving events while the exchange waits.
    QSocketNotifier notifier(fd, QSocketNotifier::Read);
    QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
        char buf[4096];
        // Drains everything available on each activation. The socket was made non-blocking after
        // connect and send, so recv reports EAGAIN here instead of stalling the event loop.
        for (;;) {
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                result.data.append(buf, n);
                continue;
            }
            // Zero bytes is the orderly end (FIN). Any error other than EAGAIN is booked as a
            // reset; errno is consulted only when recv returned a negative value.
            if (n == 0 || errno != EAGAIN) {
                result.end = n == 0 ? End::fin : End::reset;
                // An ended socket stays readable, so the notifier would otherwise keep firing
                // until the loop is left.
                notifier.setEnabled(false);
                loop.quit();
            } else if (done && done(result.data)) {
                // Reached only at EAGAIN, so `done` judges all the data that has arrived so far.
                // `end` stays `open`, which is how a test can tell that the peer kept the
                // connection. With no `done`, only the peer's close or the limit stops the wait.
                loop.quit();
            }
            return;
        }
    });
    limit.start(limitMs);
    loop.exec();
    ::close(fd);
    return result;
}

// A body shorter than `declaredLength` marks an answer that was cut off; countResponses() and
// resetMidBody() compare the two.
struct RawResponse {
    int status = 0;
    HeaderList headers;
    QByteArray body;
    qsizetype declaredLength = -1;
};

// Splits consecutive answers; the last one may be cut short (its body is then shorter than declared).
QList<RawResponse> parseResponses(QByteArray data)
{
    QList<RawResponse> out;
    // Each pass removes at least the four bytes of the blank line, so the loop ends. Headers
    // without their closing blank line are left out of the result.
    while (!data.isEmpty()) {
        const qsizetype end = data.indexOf("\r\n\r\n");
        if (end < 0)
            break;
        // Splitting at '\n' leaves a '\r' on each line, which the trimming below removes.
        const QList<QByteArray> lines = data.left(end).split('\n');
        RawResponse r;
        // "HTTP/1.1 200 OK" split at spaces has "200" at index 1. value() yields an empty array if
        // that part is absent, and the status is then 0.
        r.status = lines.first().split(' ').value(1).toInt();
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            // Only the first colon separates name from value, so a value such as "a:80" keeps its
            // own colon.
            const qsizetype colon = line.indexOf(':');
            r.headers.append({line.left(colon), line.mid(colon + 1).trimmed()});
        }
        // If the header is absent, the empty value converts to 0: the body is then empty and the
        // answer counts as complete.
        r.declaredLength = headerValue(r.headers, "Content-Length").toLongLong();
        // mid() stops at the end of the data. With 100 bytes declared and 50 received, the body
        // has 50.
        r.body = data.mid(end + 4, r.declaredLength);
        // Removes what was really taken, not the declared length, so a shortened last answer
        // leaves the data empty and ends the loop.
        data.remove(0, end + 4 + r.body.size());
        out.append(r);
    }
    return out;
}

// Counts answers whose body has arrived in full, which makes it usable as a stop condition while
// data is still coming in.
int countResponses(const QByteArray& data)
{
    const auto responses = parseResponses(data);
    int complete = 0;
    for (const auto& r : responses)
        complete += r.body.size() == r.declaredLength;
    return complete;
}

// The expected JSON in info_data() spells these values out literally, so a change here must be
// repeated there.
MinerIdentity fullIdentity()
{
    MinerIdentity id;
    id.model = "S19j Pro";
    id.platform = "aml";
    id.installType = "nand";
    id.buildName = "ravik";
    id.hostname = "miner-7";
    id.mac = "02:00:7f:00:01:07";
    id.fwVersion = "2024.09.0";
    return id;
}

// A loopback address away from the ranges other fixtures use, so parallel runs rarely meet.
QHostAddress scratchAddress()
{
    const quint32 r = QRandomGenerator::global()->bounded(1u << 16);
    return QHostAddress((127u << 24) | (210u << 16) | r | 1u);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and its partner
// runs once per row with simulators built afresh on the stack, so no recorded request or fault
// carries over between rows. The network manager is the one object they share.
class TestFleetSim : public QObject {
    Q_OBJECT

    QNetworkAccessManager m_nam;

private slots:
    // Runs once before the other slots; if it fails, Qt Test skips them.
    void initTestCase()
    {
        m_nam.setAutoDeleteReplies(false);
        // manyMinersAnswerAtOnce() holds a listening socket, an accepted socket and a client
        // socket for each of 300 miners in this one process, about 900 descriptors at its peak.
        QVERIFY(FleetSim::raiseOpenFileLimit() > 0);
    }

    // The second row shows that status and content are independent: a 404 page can still identify
    // the firmware.
    void page_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<bool>("recognisable");
        QTest::newRow("firmware page") << 200 << true;
        QTest::newRow("404 that still names the firmware") << 404 << true;
        QTest::newRow("some other web server") << 200 << false;
    }
    void page()
    {
        QFETCH(int, status);
        QFETCH(bool, recognisable);
        SimMiner miner;
        QVERIFY2(miner.listen(QHostAddress("127.0.0.5")), qPrintable(miner.errorString()));
        miner.setPage(status, recognisable);
        const Reply r = fetch(m_nam, miner.baseUrl());
        QVERIFY(r.finished);
        QCOMPARE(r.status, status);
        QCOMPARE(r.contentType, QByteArray("text/html; charset=utf-8"));
        // Compares two booleans, so the row of the other web server fails if the firmware name
        // does appear.
        QCOMPARE(r.body.contains("MoraineOS"), recognisable);
    }

    // Bodies are compared byte for byte, so the order of members is part of what these rows fix,
    // not just their values.
    void info_data()
    {
        QTest::addColumn<MinerIdentity>("identity");
        QTest::addColumn<MinerSetup>("setup");
        QTest::addColumn<QByteArray>("expected");
        // A row needs something callable even when it changes nothing; calling an empty
        // std::function would throw.
        const MinerSetup none = [](SimMiner&) {};
        QTest::newRow("full identity, members in order")
            << fullIdentity() << none
            << QByteArray(R"({"model":"S19j Pro","platform":"aml","install_type":"nand","build_name":"ravik",)"
                          R"("fw_version":"2024.09.0","system":{"network_status":{"hostname":"miner-7","mac":"02:00:7f:00:01:07"}}})");
        // Only two fields are set. The others must vanish from the JSON altogether, also `mac`
        // inside the nested object, rather than appear as null or "".
        MinerIdentity sparse;
        sparse.installType = "sd";
        sparse.hostname = "h";
        QTest::newRow("absent members are left out")
            << sparse << none << QByteArray(R"({"install_type":"sd","system":{"network_status":{"hostname":"h"}}})");
        // Replacing a member must keep its position: `model` stays first although it turns from a
        // string into a number.
        QTest::newRow("model as a number")
            << fullIdentity() << MinerSetup([](SimMiner& m) { m.setInfoMember("model", 19); })
            << QByteArray(R"({"model":19,"platform":"aml","install_type":"nand","build_name":"ravik",)"
                          R"("fw_version":"2024.09.0","system":{"network_status":{"hostname":"miner-7","mac":"02:00:7f:00:01:07"}}})");
        QTest::newRow("no system")
            << fullIdentity() << MinerSetup([](SimMiner& m) { m.removeInfoMember("system"); })
            << QByteArray(R"({"model":"S19j Pro","platform":"aml","install_type":"nand","build_name":"ravik","fw_version":"2024.09.0"})");
        // The replacement need not even be an object, which lets a test serve valid JSON of the
        // wrong shape.
        QTest::newRow("whole body replaced")
            << fullIdentity() << MinerSetup([](SimMiner& m) { m.setInfoBody(ordered_json::array({1, 2})); })
            << QByteArray("[1,2]");
    }
    void info()
    {
        QFETCH(MinerIdentity, identity);
        QFETCH(MinerSetup, setup);
        QFETCH(QByteArray, expected);
        SimMiner miner(identity);
        QVERIFY(miner.listen(QHostAddress("127.0.0.6")));
        // Applied after listen(), so the rows also show that a miner already listening picks up
        // changes before its next request.
        setup(miner);
        const Reply r = fetch(m_nam, miner.baseUrl() + "api/v1/info");
        QCOMPARE(r.status, 200);
        QCOMPARE(r.contentType, QByteArray("application/json"));
        QCOMPARE(r.body, expected);
    }

    // The wrong password differs from the right one only in the case of its first letter, so the
    // comparison must be case-sensitive. The last row is not JSON and must be told apart from a
    // refusal: 400, not 403.
    void login_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("right password") << QByteArray(R"({"pw":"tegul"})") << 200;
        QTest::newRow("wrong password") << QByteArray(R"({"pw":"Tegul"})") << 403;
        QTest::newRow("not a login object") << QByteArray("tegul") << 400;
    }
    void login()
    {
        QFETCH(QByteArray, body);
        QFETCH(int, status);
        SimMiner miner;
        QVERIFY(miner.listen(QHostAddress("127.0.0.7")));
        const Reply r = fetch(m_nam, miner.baseUrl() + "api/v1/unlock", "POST", body, "application/json; charset=utf-8");
        QCOMPARE(r.status, status);
        // With exceptions off, malformed text gives a discarded value, for which is_object() is
        // false. The test then fails at the next line instead of being ended by an exception.
        const ordered_json answer = ordered_json::parse(r.body.toStdString(), nullptr, false);
        QVERIFY(answer.is_object());
        if (status == 200) {
            QCOMPARE(miner.tokens().size(), 1);
            QCOMPARE(answer.size(), 1u);
            QCOMPARE(QString::fromStdString(answer.value("token", "")), miner.tokens().first());
            // Built by hand to put the issued token straight to hasValidBearer(), without another
            // round trip.
            RecordedRequest withBearer;
            withBearer.headers = {{"Authorization", "Bearer " + miner.tokens().first().toLatin1()}};
            QVERIFY(miner.hasValidBearer(withBearer));
        } else {
            QVERIFY(miner.tokens().isEmpty());
            QVERIFY(!answer.contains("token"));
        }
        // Stands outside the branches because recording does not depend on the verdict: refused
        // and malformed logins are kept with their body and content type too.
        QCOMPARE(miner.requests().size(), 1);
        QCOMPARE(miner.requests().first().header("content-type"), QByteArray("application/json; charset=utf-8"));
        QCOMPARE(miner.requests().first().body, body);
    }

    // The rows cover the order of lookup: a route set by the test wins over the built-in endpoint,
    // then a known path with the wrong method gives 405, and 404 is left for paths that nothing
    // knows.
    void routing_data()
    {
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("route beats the built-in info") << QByteArray("GET") << "/api/v1/info" << 200 << QByteArray("routed");
        QTest::newRow("route for a later endpoint") << QByteArray("GET") << "/api/v1/summary" << 200 << QByteArray(R"({"x":1})");
        QTest::newRow("known path, other method") << QByteArray("GET") << "/api/v1/unlock" << 405 << QByteArray(R"({"error":"method not allowed"})");
        QTest::newRow("unknown path") << QByteArray("GET") << "/nope" << 404 << QByteArray(R"({"error":"not found"})");
    }
    void routing()
    {
        QFETCH(QByteArray, method);
        QFETCH(QString, path);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SimMiner miner(fullIdentity());
        QVERIFY(miner.listen(QHostAddress("127.0.0.8")));
        miner.setRoute("GET", "/api/v1/info", SimResponse::text("routed"));
        miner.setRoute("GET", "/api/v1/summary", SimResponse::json({{"x", 1}}));
        // baseUrl() already ends in a slash, so the leading one of the path is dropped: "/nope" is
        // appended as "nope".
        const Reply r = fetch(m_nam, miner.baseUrl() + path.mid(1), method);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
    }

    void faults_data()
    {
        QTest::addColumn<EndpointFault>("fault");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QNetworkReply::NetworkError>("error");
        // This temporary miner never listens; it only computes the JSON that the miner under test,
        // built from the same identity, must serve.
        const QByteArray info = QByteArray::fromStdString(SimMiner(fullIdentity()).infoJson().dump());
        // Only the status changes and the normal body is still sent. Qt reports a 500 as an error
        // although the reply finished and its body can be read.
        QTest::newRow("status override") << EndpointFault{.status = 500} << 500 << info << QNetworkReply::InternalServerError;
        QTest::newRow("body that is not JSON") << EndpointFault{.body = QByteArray("<html>oops")} << 200 << QByteArray("<html>oops")
                                               << QNetworkReply::NoError;
        QTest::newRow("delay") << EndpointFault{.delay = 400} << 200 << info << QNetworkReply::NoError;
        // No byte of an answer arrives, hence status 0 and an empty body beside Qt's error.
        QTest::newRow("close without response") << EndpointFault{.fault = SimFault::closeWithoutResponse} << 0 << QByteArray()
                                                << QNetworkReply::RemoteHostClosedError;
    }
    void faults()
    {
        QFETCH(EndpointFault, fault);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(QNetworkReply::NetworkError, error);
        SimMiner miner(fullIdentity());
        QVERIFY(miner.listen(QHostAddress("127.0.0.9")));
        miner.setFault("/api/v1/info", fault);
        QElapsedTimer clock;
        clock.start();
        const Reply r = fetch(m_nam, miner.baseUrl() + "api/v1/info");
        QVERIFY(r.finished);
        // A lower bound only, so a slow machine cannot fail it. It is checked for every row
        // against that row's own delay.
        QVERIFY(clock.elapsed() >= fault.delay);
        QCOMPARE(r.error, error);
        QCOMPARE(r.status, status);
        QCOMPARE(r.body, body);
        // Other endpoints are untouched.
        QCOMPARE(fetch(m_nam, miner.baseUrl()).status, 200);
    }

    // Uses the raw socket because the test must see both how the connection ended and how many
    // bytes came before. No stop condition is passed: the reset itself ends the exchange.
    void resetMidBody()
    {
        SimMiner miner(fullIdentity());
        QVERIFY(miner.listen(QHostAddress("127.0.0.10")));
        miner.setFault("/api/v1/info", EndpointFault{.fault = SimFault::resetMidBody});
        const QByteArray full = QByteArray::fromStdString(miner.infoJson().dump());

        const RawResult raw = rawExchange(miner.address(), miner.port(), "GET /api/v1/info HTTP/1.1\r\nHost: x\r\n\r\n");
        QCOMPARE(raw.end, End::reset);
        const auto responses = parseResponses(raw.data);
        QCOMPARE(responses.size(), 1);
        QCOMPARE(responses[0].status, 200);
        QCOMPARE(responses[0].declaredLength, full.size());
        // The headers promise the full length while half the body is sent, rounded down: 101 bytes
        // would give 50.
        QCOMPARE(responses[0].body, full.left(full.size() / 2));
        QCOMPARE(miner.requests().size(), 1);
    }

    // The limit is cut to 500 ms because this test always waits it out in full.
    void neverAnswer()
    {
        SimMiner miner;
        QVERIFY(miner.listen(QHostAddress("127.0.0.11")));
        miner.setFault("/", EndpointFault{.fault = SimFault::neverAnswer});
        const Reply r = fetch(m_nam, miner.baseUrl(), "GET", {}, {}, 500);
        QVERIFY(!r.finished);
        // The request did arrive, so the missing answer is due to the fault and not to a failed
        // connection.
        QCOMPARE(miner.requests().size(), 1);
        QCOMPARE(r.body, QByteArray());
    }

    // Bytes that are not HTTP at all, as a hostile device answers: sent as they are.
    void rawAnswerFault()
    {
        SimMiner miner(fullIdentity());
        QVERIFY(miner.listen(QHostAddress("127.0.0.11")));
        // The explicit length covers 16 characters plus the literal's terminating zero, so a zero
        // byte has to get through unchanged as well.
        const QByteArray garbage("\x16\x03\x01 not HTTP\r\n\r\n", 17);
        miner.setFault("/api/v1/info", EndpointFault{.raw = garbage});
        const RawResult raw = rawExchange(miner.address(), miner.port(), "GET /api/v1/info HTTP/1.1\r\nHost: x\r\n\r\n",
                                          [&](const QByteArray& data) { return data.size() >= garbage.size(); });
        QCOMPARE(raw.data, garbage);
    }

    // Every n-th opening handshake is accepted and never answered, across a restart too; the
    // others open as usual.
    void stalledHandshakes()
    {
        SimMonitoringServer server;
        server.setStallHandshakes(2);
        QVERIFY(server.listen());
        // Each call is one opening handshake on a new socket. A successful one leaves the loop at
        // once, while a stalled one uses up the 700 ms and is then found not connected.
        const auto attempt = [&] {
            QWebSocket socket;
            QEventLoop loop;
            QObject::connect(&socket, &QWebSocket::connected, &loop, &QEventLoop::quit);
            // The loop is the timer's context object, so a timer still pending after a quick
            // connect is dropped together with it.
            QTimer::singleShot(700, &loop, &QEventLoop::quit);
            socket.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/ws/").arg(server.port())));
            loop.exec();
            return socket.state() == QAbstractSocket::ConnectedState;
        };
        // With n = 2 the handshakes run: 1 opens, 2 stalls, 3 opens, restart, 4 stalls, 5 opens.
        // Had the restart reset the counter, the fourth would have opened.
        QVERIFY(attempt());
        QVERIFY(!attempt());
        QVERIFY(attempt());
        QCOMPARE(server.stalledHandshakes(), 1);
        QVERIFY(server.restart());
        QVERIFY(!attempt());
        QVERIFY(attempt());
        QCOMPARE(server.stalledHandshakes(), 2);
    }

    // Recording keeps the request as sent; keep-alive, chunked bodies and Connection: close.
    void recordingAndConnection()
    {
        SimHttpServer server;
        QVERIFY(server.listen(QHostAddress("127.0.0.12")));
        server.setHandler([](const RecordedRequest& r) { return SimResponse::text("echo:" + r.body); });
        QSignalSpy spy(&server, &SimHttpServer::requestReceived);

        // Three requests in a single send, so the server must find each boundary itself. The
        // chunks of 5 and 3 bytes join to {"a":1} and a newline, with the extension ";ext=1"
        // ignored. The second request is a GET with a body: unless its two bytes are consumed, the
        // third would start with "hi".
        const QByteArray bytes = "POST /api/v1/settings?a=1&b HTTP/1.1\r\n"
                                 "Host: 127.0.0.12\r\n"
                                 "authorization: Bearer t0k\r\n"
                                 "Content-Type: application/json\r\n"
                                 "Transfer-Encoding: chunked\r\n"
                                 "\r\n"
                                 "5\r\n{\"a\":\r\n3;ext=1\r\n1}\n\r\n0\r\n\r\n"
                                 "GET /next HTTP/1.1\r\nHost: 127.0.0.12\r\nContent-Length: 2\r\n\r\nhi"
                                 "GET /last HTTP/1.1\r\nConnection: close\r\n\r\n";
        const RawResult raw = rawExchange(server.address(), server.port(), bytes);
        // No stop condition was given, so the exchange ended because the server honoured the last
        // request's "Connection: close", and in an orderly way rather than by a reset.
        QCOMPARE(raw.end, End::fin);
        const auto responses = parseResponses(raw.data);
        QCOMPARE(responses.size(), 3);
        QCOMPARE(responses[0].body, QByteArray("echo:{\"a\":1}\n"));
        QCOMPARE(responses[1].body, QByteArray("echo:hi"));
        QCOMPARE(responses[2].body, QByteArray("echo:"));
        // The header is absent while the connection is kept and appears only on the answer that
        // closes it.
        QVERIFY(headerValue(responses[1].headers, "Connection").isNull());
        QCOMPARE(headerValue(responses[2].headers, "Connection"), QByteArray("close"));
        QCOMPARE(headerValue(responses[2].headers, "Content-Type"), QByteArray("text/plain; charset=utf-8"));

        QCOMPARE(spy.size(), 3);
        QCOMPARE(server.requests().size(), 3);
        const RecordedRequest& first = server.requests()[0];
        QCOMPARE(first.method, QByteArray("POST"));
        // The target is kept whole and also split at the question mark; the bare `b` stays in the
        // query as written.
        QCOMPARE(first.path, QString("/api/v1/settings"));
        QCOMPARE(first.query, QString("a=1&b"));
        QCOMPARE(first.target, QString("/api/v1/settings?a=1&b"));
        // Names keep the sender's spelling, here a lower-case "authorization", and the headers
        // keep their order. Transfer-Encoding remains listed although the recorded body is already
        // decoded.
        const HeaderList expectedHeaders{{"Host", "127.0.0.12"},
                                         {"authorization", "Bearer t0k"},
                                         {"Content-Type", "application/json"},
                                         {"Transfer-Encoding", "chunked"}};
        QCOMPARE(first.headers, expectedHeaders);
        QCOMPARE(first.body, QByteArray("{\"a\":1}\n"));
        QVERIFY(first.time.isValid());
        QCOMPARE(server.requests()[1].path, QString("/next"));
        QCOMPARE(server.requests()[1].query, QString());
        QCOMPARE(server.requests()[1].body, QByteArray("hi"));

        // `first` refers to an element of the recorded list, so it must not be read after this.
        server.clearRequests();
        QVERIFY(server.requests().isEmpty());
    }

    void keepAliveStaysOpen()
    {
        SimMiner miner(fullIdentity());
        QVERIFY(miner.listen(QHostAddress("127.0.0.13")));
        const RawResult raw = rawExchange(miner.address(), miner.port(),
                                          "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET /api/v1/info HTTP/1.1\r\nHost: a\r\n\r\n",
                                          [](const QByteArray& d) { return countResponses(d) == 2; });
        // The wait was ended by the second complete answer, not by the peer. Neither request asked
        // for a close, so the connection must still be open.
        QCOMPARE(raw.end, End::open);
        QCOMPARE(countResponses(raw.data), 2);
    }

    void refusesAddressesOutsideLoopback_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("private LAN") << "192.168.1.2";
        QTest::newRow("any") << "0.0.0.0";
        QTest::newRow("IPv6 loopback") << "::1";
    }
    void refusesAddressesOutsideLoopback()
    {
        QFETCH(QString, address);
        SimHttpServer server;
        QVERIFY(!server.listen(QHostAddress(address)));
        QVERIFY(!server.isListening());
        // The message has to name the permitted range, so a caller can see why listening failed.
        QVERIFY(server.errorString().contains("127.0.0.0/8"));
    }

    void catalogue_data()
    {
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        // Both spellings of the space, "+" and "%20", must lead to this same list.
        const QByteArray stock = R"([{"version":"1.0","label":"Stock","url":"http://127.0.0.1:1/firmware/a.tar"},)"
                                 R"({"version":"1.1","label":"Stock","url":"http://127.0.0.1:1/firmware/b.tar"}])";
        QTest::newRow("versions") << "action=get_versions" << 200 << QByteArray(R"(["1.0","1.1","2.0 beta"])");
        QTest::newRow("plus is a space") << "minerName=S19j+Pro&platform=aml&installationType=nand" << 200 << stock;
        QTest::newRow("percent escapes") << "minerName=S19j%20Pro&platform=aml&installationType=nand" << 200 << stock;
        // A name without "=" counts as present with an empty value, so it finds the entry stored
        // under an empty platform. That differs from a name left out altogether, which gives 400.
        QTest::newRow("bare name is an empty value") << "minerName=L7&platform&installationType=sd" << 200
                                                     << QByteArray(R"([{"version":"2.0","label":"Bare","url":"u"}])");
        QTest::newRow("empty value written with =") << "minerName=L7&platform=&installationType=sd" << 200
                                                    << QByteArray(R"([{"version":"2.0","label":"Bare","url":"u"}])");
        // "%2B" decodes to a real plus, so the name looked up is "S19j+Pro", which has no entry.
        QTest::newRow("plus kept literal is not a space") << "minerName=S19j%2BPro&platform=aml&installationType=nand" << 200
                                                          << QByteArray("[]");
        // An unknown combination is a normal answer, 200 with an empty list, not an error.
        QTest::newRow("unknown key") << "minerName=S21&platform=aml&installationType=nand" << 200 << QByteArray("[]");
        QTest::newRow("missing parameter") << "minerName=S19j+Pro&platform=aml" << 400
                                           << QByteArray(R"({"error":"missing parameter"})");
    }
    void catalogue()
    {
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        SimUpdateService service;
        QVERIFY(service.listen(QHostAddress("127.0.0.14")));
        service.setVersions({"1.0", "1.1", "2.0 beta"});
        // The key is model, platform and installation type, in that order, and all three must
        // match.
        service.setUpdates({"S19j Pro", "aml", "nand"},
                           {{"1.0", "Stock", "http://127.0.0.1:1/firmware/a.tar"}, {"1.1", "Stock", "http://127.0.0.1:1/firmware/b.tar"}});
        service.setUpdates({"L7", "", "sd"}, {{"2.0", "Bare", "u"}});
        const Reply r = fetch(m_nam, service.baseUrl() + "updater/updater.php?" + query);
        QCOMPARE(r.status, status);
        QCOMPARE(r.contentType, QByteArray("application/json"));
        QCOMPARE(r.body, body);
        QCOMPARE(service.requests().size(), 1);
        // The query is recorded as it was sent, with its escapes and plus signs undecoded.
        QCOMPARE(service.requests().first().query, query);
    }

    // Both endpoints share one path and differ only in their query, yet each has its own fault,
    // and neither may leak into the other's answer.
    void catalogueFaults()
    {
        SimUpdateService service;
        QVERIFY(service.listen(QHostAddress("127.0.0.14")));
        service.setVersions({"1.0"});
        service.setFault(SimUpdateService::Endpoint::updates, EndpointFault{.status = 404, .delay = 300});
        service.setFault(SimUpdateService::Endpoint::versions, EndpointFault{.body = QByteArray("nope")});
        QElapsedTimer clock;
        clock.start();
        const Reply updates = fetch(m_nam, service.baseUrl() + "updater/updater.php?minerName=a&platform=b&installationType=c");
        QVERIFY(clock.elapsed() >= 300);
        QCOMPARE(updates.status, 404);
        // No updates are set for this key, so the normal body is an empty list, and the status
        // override leaves it as it is.
        QCOMPARE(updates.body, QByteArray("[]"));
        const Reply versions = fetch(m_nam, service.baseUrl() + "updater/updater.php?action=get_versions");
        QCOMPARE(versions.status, 200);
        QCOMPARE(versions.body, QByteArray("nope"));
    }

    void spreadMiners()
    {
        FleetSim fleet;
        const auto placed = fleet.spreadMiners(5, QHostAddress("127.0.3.1"), QHostAddress("127.0.3.9"));
        QCOMPARE(placed.size(), 5);
        QStringList addresses;
        for (SimMiner* m : fleet.miners())
            addresses << m->address().toString();
        // Five miners leave four gaps over a distance of eight, so the step is two and both ends
        // of the range are used.
        QCOMPARE(addresses, QStringList({"127.0.3.1", "127.0.3.3", "127.0.3.5", "127.0.3.7", "127.0.3.9"}));
        SimMiner* third = fleet.miner(QHostAddress("127.0.3.5"));
        QVERIFY(third);
        QCOMPARE(third->baseUrl(), QStringLiteral("http://127.0.3.5:%1/").arg(third->port()));
        QCOMPARE(third->identity().hostname, std::optional<QString>("miner-3"));
        QCOMPARE(third->identity().mac, std::optional<QString>("02:00:7f:00:03:05"));
        // An address inside the range that was skipped by the spacing has no miner, and the lookup
        // returns null.
        QVERIFY(!fleet.miner(QHostAddress("127.0.3.2")));

        const Reply r = fetch(m_nam, third->baseUrl() + "api/v1/info");
        QCOMPARE(r.body, QByteArray::fromStdString(third->infoJson().dump()));

        // Four miners do not fit on three addresses. The call places none rather than some, as the
        // unchanged count shows.
        QVERIFY(fleet.spreadMiners(4, QHostAddress("127.0.4.1"), QHostAddress("127.0.4.3")).isEmpty());
        QCOMPARE(fleet.minerCount(), 5);
        // The smallest case, one miner on a range of one address, where there is no gap to compute
        // a step from.
        QCOMPARE(fleet.spreadMiners(1, QHostAddress("127.0.4.1"), QHostAddress("127.0.4.1")).size(), 1);
    }

    // A scan opens connections to many miners at once; every one of them must answer.
    void manyMinersAnswerAtOnce()
    {
        FleetSim fleet;
        // The range holds 510 addresses and crosses from 127.0.5.x to 127.0.6.x, so the spacing
        // must work on the whole address, not on its last octet.
        const auto miners = fleet.spreadMiners(300, QHostAddress("127.0.5.1"), QHostAddress("127.0.6.254"));
        QCOMPARE(miners.size(), 300);
        std::vector<std::unique_ptr<QTcpSocket>> sockets;
        int recognised = 0;
        for (SimMiner* m : miners) {
            auto socket = std::make_unique<QTcpSocket>();
            QTcpSocket* s = socket.get();
            QObject::connect(s, &QTcpSocket::connected, s, [s] { s->write("GET / HTTP/1.1\r\nConnection: close\r\n\r\n"); });
            // The request asks for a close, so the server's disconnect marks the end of the answer
            // and the whole page can be read in one go. The boolean adds 0 or 1.
            QObject::connect(s, &QTcpSocket::disconnected, s, [s, &recognised] { recognised += s->readAll().contains("MoraineOS"); });
            // Returns without waiting, and no events are processed in this loop, so all 300
            // connections are started before any of them is served.
            s->connectToHost(m->address(), m->port());
            sockets.push_back(std::move(socket));
        }
        // Keeps processing events while it polls, and goes on as soon as the count is reached; the
        // 20 seconds are only the upper bound.
        QTRY_COMPARE_WITH_TIMEOUT(recognised, 300, 20000);
        int recorded = 0;
        for (SimMiner* m : miners)
            recorded += m->requests().size();
        QCOMPARE(recorded, 300);
    }

    void portEightyHasNoPortInBaseUrl()
    {
        FleetSim fleet;
        // The port is fixed here, so only the address can keep parallel runs apart, hence the
        // random one. On Linux, binding port 80 normally needs extra privileges or a lowered
        // unprivileged-port limit.
        const QHostAddress address = scratchAddress();
        SimMiner* miner = fleet.addMiner(address, 80);
        QVERIFY2(miner, qPrintable(fleet.errorString()));
        // 80 is the default port for http and is left out, whereas the other miners carry theirs,
        // as in spreadMiners().
        QCOMPARE(miner->baseUrl(), "http://" + address.toString() + "/");
        QCOMPARE(fetch(m_nam, miner->baseUrl()).status, 200);
    }
};

// Creates a QCoreApplication, which gives the tests their event loop without needing a display.
QTEST_GUILESS_MAIN(TestFleetSim)
#include "test_fleet_sim.moc"
