#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/monitor/command_dispatch.h"
#include "core/monitor/monitored_list.h"

#include <QSignalSpy>
#include <QTest>

using namespace ravikhub;

class TestFoundation : public QObject {
    Q_OBJECT
private slots:
    void objectText_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("text");
        QTest::newRow("flat") << QByteArray(R"({"after":5,"message":"ok"})") << "{after: 5, message: ok}";
        QTest::newRow("nested") << QByteArray(R"({"a":{"b":[1,"x",null]},"c":true})")
                                << "{a: {b: [1, x, null]}, c: true}";
        QTest::newRow("order kept") << QByteArray(R"({"z":1,"a":2})") << "{z: 1, a: 2}";
        QTest::newRow("empty") << QByteArray("{}") << "{}";
        QTest::newRow("real") << QByteArray(R"({"after":3.0})") << "{after: 3.0}";
    }
    void objectText()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, text);
        QCOMPARE(toObjectText(parseJson(json)), text);
    }

    // JSON from outside nests at most kMaxJsonDepth levels: deeper text fails to parse with a
    // clear reason before any walk over it can recurse that deep. Brackets inside strings,
    // escaped quotes among them, do not count.
    void outsideJsonDepth_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<bool>("accepted");
        const auto nested = [](int levels, const QByteArray &open, const QByteArray &close) {
            return open.repeated(levels) + close.repeated(levels);
        };
        QTest::newRow("64 levels") << nested(64, "[", "]") << true;
        QTest::newRow("65 levels") << nested(65, "[", "]") << false;
        QTest::newRow("65 levels of objects") << QByteArray("{\"a\":").repeated(65) + "1" + QByteArray("}").repeated(65) << false;
        QTest::newRow("16,000 levels from a miner") << nested(16000, "[", "]") << false;
        QTest::newRow("brackets in a text") << "{\"a\":\"" + QByteArray(100, '[') + "\"}" << true;
        QTest::newRow("brackets after an escaped quote") << "[\"\\\"" + QByteArray(100, '{') + "\"]" << true;
        QTest::newRow("brackets after an escaped backslash") << "[\"\\\\\"," + nested(64, "[", "]") + "]" << false;
    }

    void outsideJsonDepth()
    {
        QFETCH(QByteArray, json);
        QFETCH(bool, accepted);
        QCOMPARE(tryParseJson(json).has_value(), accepted);
        try {
            const QString text = toObjectText(parseJson(json));
            QVERIFY(accepted);
            QVERIFY(!text.isEmpty());
        } catch (const Failure &failure) {
            QVERIFY(!accepted);
            QCOMPARE(failure.text(), QStringLiteral("FormatException: JSON nested deeper than 64 levels"));
        }
    }

    // A value built deeper than outside JSON may nest is still quoted without recursing further.
    void objectTextStopsAtTheDepthBound()
    {
        Json value = Json::array();
        Json *leaf = &value;
        for (int i = 0; i < 20000; ++i) {
            leaf->push_back(Json::array());
            leaf = &leaf->back();
        }
        const QString text = toObjectText(value);
        QCOMPARE(text, QString(QStringLiteral("[").repeated(kMaxJsonDepth) + QStringLiteral("[…]")
                               + QStringLiteral("]").repeated(kMaxJsonDepth)));
    }

    // A server message nested 30,000 levels deep is printed as text, with its secrets blanked.
    void deepServerMessageIsRedacted()
    {
        const QString deep = QStringLiteral("[").repeated(30000) + QStringLiteral("]").repeated(30000);
        QCOMPARE(CommandDispatch::redactedMessage(deep), deep);
        QCOMPARE(CommandDispatch::redactedMessage(QStringLiteral("{\"pass\":\"s3cret\",\"a\":") + deep + u'}'),
                 QStringLiteral("{\"pass\":\"***\",\"a\":") + deep + u'}');
    }

    // A scan whose addresses all serve a large page: the log stays within its bytes, dropping
    // the oldest records and saying how many.
    void logIsBoundedByItsText()
    {
        EventLog log;
        log.setEchoToStdout(false);
        int droppedCount = 0;
        connect(&log, &EventLog::recordsDropped, this, [&droppedCount](int count) { droppedCount += count; });
        const QString page(EventLog::kMaxBodyChars, u'x');
        const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}};
        const int responses = 1000;
        for (int i = 0; i < responses; ++i)
            log.response(QString::number(i), QStringLiteral("http://127.0.0.1/"), 200, headers, page, QDateTime::currentDateTime());

        qsizetype bodyBytes = 0;
        for (const LogRecord &record : log.records())
            bodyBytes += record.body.size() * qsizetype(sizeof(QChar));
        QVERIFY(bodyBytes <= 32 * 1024 * 1024);
        QVERIFY(bodyBytes > 31 * 1024 * 1024); // no more dropped than needed
        QCOMPARE(droppedCount + int(log.records().size()), responses);
        QCOMPARE(log.records().back().exchangeId, QString::number(responses - 1));
    }

    void monitoredList_data()
    {
        QTest::addColumn<QByteArray>("stored");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<QStringList>("addresses");
        // The start of the error text; the parser's account follows "FormatException: ".
        QTest::addColumn<QString>("error");
        QTest::newRow("list") << QByteArray(R"(["127.0.0.2","127.0.0.3:8080"])") << true
                              << QStringList{"127.0.0.2", "127.0.0.3:8080"} << QString();
        QTest::newRow("empty") << QByteArray("[]") << true << QStringList{} << QString();
        QTest::newRow("cut short") << QByteArray(R"(["127.0.0.2",)") << false << QStringList{}
                                   << QStringLiteral("FormatException: [json.exception.parse_error.101]");
        QTest::newRow("not a list") << QByteArray(R"({"a":"127.0.0.2"})") << false << QStringList{}
                                    << QStringLiteral("The stored monitored miners are not a list");
        QTest::newRow("an element not a text") << QByteArray(R"(["127.0.0.2",2])") << false << QStringList{}
                                               << QStringLiteral("The stored monitored miners hold an element that is not a text");
        QTest::newRow("nested too deep") << QByteArray("[").repeated(100) + QByteArray("]").repeated(100) << false << QStringList{}
                                         << QStringLiteral("FormatException: JSON nested deeper than");
    }

    void monitoredList()
    {
        QFETCH(QByteArray, stored);
        QFETCH(bool, valid);
        QFETCH(QStringList, addresses);
        QFETCH(QString, error);
        QString text;
        const std::optional<QStringList> list = parseMonitoredList(stored, &text);
        QCOMPARE(list.has_value(), valid);
        if (list)
            QCOMPARE(*list, addresses);
        QVERIFY2(valid ? text.isEmpty() : text.startsWith(error), qPrintable(text));
    }

    void monitoredAddresses_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("address") << "10.0.0.1" << true;
        QTest::newRow("with a port") << "10.0.0.1:8080" << true;
        QTest::newRow("highest port") << "255.255.255.255:65535" << true;
        QTest::newRow("port 0") << "10.0.0.1:0" << false;
        QTest::newRow("port past 65535") << "10.0.0.1:65536" << false;
        QTest::newRow("port with a leading zero") << "10.0.0.1:080" << false;
        QTest::newRow("port of six digits") << "10.0.0.1:000080" << false;
        QTest::newRow("empty port") << "10.0.0.1:" << false;
        QTest::newRow("two ports") << "10.0.0.1:80:81" << false;
        QTest::newRow("octet leading zero") << "10.0.0.01" << false;
        QTest::newRow("three octets") << "10.0.1" << false;
        QTest::newRow("host name") << "miner-1" << false;
        QTest::newRow("IPv6") << "::1" << false;
        QTest::newRow("empty") << "" << false;
    }
    void monitoredAddresses()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(isMonitoredAddress(text), valid);
    }

    void compactJsonKeepsMemberOrder()
    {
        Json j = Json::object();
        j["type"] = "identify";
        j["api_key"] = "k";
        j["a"] = nullptr;
        QCOMPARE(toCompactJson(j), QByteArray(R"({"type":"identify","api_key":"k","a":null})"));
    }

    void failureTexts()
    {
        QCOMPARE(Failure::exception("boom").text(), QStringLiteral("Exception: boom"));
        QCOMPARE(Failure::bare("boom").text(), QStringLiteral("boom"));
        QCOMPARE(failureText(std::make_exception_ptr(Failure::exception("x"))), QStringLiteral("Exception: x"));
        QVERIFY_THROWS_EXCEPTION(Failure, parseJson("not json"));
    }

    void exchangeIdRule()
    {
        const qint64 t = 1'700'000'000'123'456LL;
        const quint64 u = static_cast<quint64>(t);
        QCOMPARE(EventLog::exchangeId(t), QString::number((u ^ (u >> 30)) & 0x3FFFFFFF));
        QCOMPARE(EventLog::exchangeId(1'734'264'000'123'456LL), QStringLiteral("229914487"));
        // The clock behind the ids has microseconds of its own, not milliseconds times 1,000.
        bool belowMillisecond = false;
        for (int i = 0; i < 100 && !belowMillisecond; ++i)
            belowMillisecond = EventLog::nowMicros() % 1000 != 0;
        QVERIFY(belowMillisecond);
    }

    void logIsBoundedAndObservable()
    {
        EventLog log(3);
        log.setEchoToStdout(false);
        QSignalSpy added(&log, &EventLog::recordAdded);
        QSignalSpy dropped(&log, &EventLog::recordsDropped);
        for (int i = 0; i < 5; ++i)
            log.info(QString::number(i));
        QCOMPARE(added.count(), 5);
        QCOMPARE(dropped.count(), 2);
        QCOMPARE(int(log.records().size()), 3);
        QCOMPARE(log.records().front().text, QStringLiteral("2"));
        QCOMPARE(log.records().back().sequence, quint64(5));
    }
};

QTEST_GUILESS_MAIN(TestFoundation)
#include "test_foundation.moc"
