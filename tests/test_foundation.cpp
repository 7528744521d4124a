#include "core/async/failure.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"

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
