/*
 * Checks the small building blocks that the rest of the program rests on: JSON reading and
 * printing, the event log, the timer queue, the monitored address list and the escaping of text
 * for a terminal. Most checks are tables of input and expected output pushed through one call; the
 * others build a log or timer object of their own, so no state passes between them. The expected
 * texts are exact, error wording and byte counts included, so a change of wording in the code must
 * be made here too. The log echo check redirects the process's standard output for a moment and
 * must put it back.
 */
#include "core/async/failure.h"
#include "core/async/timer_queue.h"
#include "core/json/json_text.h"
#include "core/log/event_log.h"
#include "core/log/visible_text.h"
#include "core/monitor/server_command.h"
#include "core/monitor/monitored_list.h"

#include <QSignalSpy>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace ravikhub;

// Qt Test runs each private slot as a test. A slot whose name ends in _data runs first and fills
// the rows for the slot of the same name without that ending, so the two names must be changed
// together.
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
        // A map that sorted its keys would print {a: 2, z: 1}; this row holds the parser and the
        // printer to the order of the source text.
        QTest::newRow("order kept") << QByteArray(R"({"z":1,"a":2})") << "{z: 1, a: 2}";
        QTest::newRow("empty") << QByteArray("{}") << "{}";
        // A real number keeps its fraction when printed, so 3.0 must not shrink to 3 and look like
        // the whole number in the first row.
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
        // Repeats the two parts around nothing: nested(2, "[", "]") gives [[]], which is two
        // levels.
        const auto nested = [](int levels, const QByteArray &open, const QByteArray &close) {
            return open.repeated(levels) + close.repeated(levels);
        };
        // The 64 and 65 rows stand on both sides of the bound, so an off-by-one in the depth count
        // fails one of them.
        QTest::newRow("64 levels") << nested(64, "[", "]") << true;
        QTest::newRow("65 levels") << nested(65, "[", "]") << false;
        // An object member needs a value, so the innermost level holds a 1. That number adds no
        // level: 65 objects are 65 levels.
        QTest::newRow("65 levels of objects") << QByteArray("{\"a\":").repeated(65) + "1" + QByteArray("}").repeated(65) << false;
        QTest::newRow("16,000 levels from a miner") << nested(16000, "[", "]") << false;
        // The 100 brackets lie inside a string, so the depth here is 1, that of the object.
        QTest::newRow("brackets in a text") << "{\"a\":\"" + QByteArray(100, '[') + "\"}" << true;
        // The JSON text begins ["\" and the string goes on, because the second quote is escaped.
        // The braces that follow are still text, and the depth stays 1.
        QTest::newRow("brackets after an escaped quote") << "[\"\\\"" + QByteArray(100, '{') + "\"]" << true;
        // The JSON text begins ["\\", so the backslash is the escaped character and the next quote
        // does end the string. The 64 real levels then stand inside the outer array, 65 in all. A
        // scanner that took that quote as escaped would miss them.
        QTest::newRow("brackets after an escaped backslash") << "[\"\\\\\"," + nested(64, "[", "]") + "]" << false;
    }

    // Both ways to parse must agree on each row: tryParseJson reports a refusal as an empty
    // result, parseJson by throwing a Failure. The check of accepted inside the try block catches
    // a text that should have been refused but parsed.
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
            // The 64 is written out here and in the rows above, so changing kMaxJsonDepth means
            // changing this text and those rows.
            QCOMPARE(failure.text(), QStringLiteral("FormatException: JSON nested deeper than 64 levels"));
        }
    }

    // A value built deeper than outside JSON may nest is still quoted without recursing further.
    void objectTextStopsAtTheDepthBound()
    {
        // The value is built in memory, so the depth check of the parser never sees it and the
        // printer has to stop by itself.
        Json value = Json::array();
        Json *leaf = &value;
        // The pointer moves into the array just added. It stays valid because no array gets a
        // second element, which could move the first one. With the outermost array the value is
        // 20,001 levels deep.
        for (int i = 0; i < 20000; ++i) {
            leaf->push_back(Json::array());
            leaf = &leaf->back();
        }
        const QString text = toObjectText(value);
        // After kMaxJsonDepth open brackets the next array is shown as […] instead of being
        // entered, and then the open levels are closed. The text is therefore complete and
        // balanced, with a short mark for what was left out.
        QCOMPARE(text, QString(QStringLiteral("[").repeated(kMaxJsonDepth) + QStringLiteral("[…]")
                               + QStringLiteral("]").repeated(kMaxJsonDepth)));
    }

    // Secrets are found in the decoded message, whatever escapes spell their names; a message
    // that cannot be decoded (not JSON, cut, nested too deep) is shown by its size only, and
    // the failure it raises quotes none of it.
    void serverMessageSecretsNeverShow_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("printed");
        const QString deep = QStringLiteral("[").repeated(30000) + QStringLiteral("]").repeated(30000);
        QTest::newRow("plain") << QStringLiteral("{\"command\":\"change_password\",\"current_password\":\"S3CRET-OLD\",\"new_password\":\"S3CRET-NEWPW\"}")
                               << QStringLiteral("{\"command\":\"change_password\",\"current_password\":\"***\",\"new_password\":\"***\"}");
        QTest::newRow("escaped names") << QStringLiteral("{\"new_p\\u0061ssword\":\"S3CRET-NEWPW\",\"pools\":{\"pool1\":{\"p\\u0061ss\":\"S3CRET-POOL\"}}}")
                                       << QStringLiteral("{\"new_password\":\"***\",\"pools\":{\"pool1\":{\"pass\":\"***\"}}}");
        // The object itself takes 31 bytes, and the space with three letters after it makes 35.
        // Though the object could be read alone, the extra text makes the whole message
        // unreadable, so nothing of it is shown.
        QTest::newRow("trailing bytes") << QStringLiteral("{\"new_password\":\"S3CRET-NEWPW\"} tra")
                                        << QStringLiteral("(a message of 35 bytes that could not be read)");
        QTest::newRow("cut") << QStringLiteral("{\"command\":\"change_password\",\"new_password\":\"S3CRET-NEWPW")
                             << QStringLiteral("(a message of 57 bytes that could not be read)");
        // The part before the brackets is 26 bytes, the brackets are 60,000 and the closing brace
        // is 1, which gives 60,027.
        QTest::newRow("too deep") << QStringLiteral("{\"pass\":\"S3CRET-POOL\",\"a\":") + deep + u'}'
                                  << QStringLiteral("(a message of 60027 bytes that could not be read)");
        QTest::newRow("no secret") << QStringLiteral("{\"command\":\"restart\"}") << QStringLiteral("{\"command\":\"restart\"}");
    }

    // Two outlets are checked, the redacted print and the text of the parse failure. Rows that
    // parse raise nothing, so for them the second half has no more to check.
    void serverMessageSecretsNeverShow()
    {
        QFETCH(QString, message);
        QFETCH(QString, printed);
        QCOMPARE(redactedServerMessage(message), printed);
        try {
            parseJson(message.toUtf8());
        } catch (const Failure &failure) {
            QVERIFY2(!failure.text().contains(QLatin1String("S3CRET")), qPrintable(failure.text()));
        }
    }

    // A scan whose addresses all serve a large page: the log stays within its bytes, dropping
    // the oldest records and saying how many.
    void logIsBoundedByItsText()
    {
        EventLog log;
        log.setEchoToStdout(false);
        int droppedCount = 0;
        // The signal carries how many records were dropped at that moment, not a running total, so
        // the counts are summed.
        connect(&log, &EventLog::recordsDropped, this, [&droppedCount](int count) { droppedCount += count; });
        const QString page(EventLog::kMaxBodyChars, u'x');
        const HttpHeaders headers{{QStringLiteral("Content-Type"), QStringLiteral("text/html")}};
        const int responses = 1000;
        for (int i = 0; i < responses; ++i)
            log.response(QString::number(i), QStringLiteral("http://127.0.0.1/"), 200, headers, page, QDateTime::currentDateTime());

        qsizetype bodyBytes = 0;
        // A QChar takes two bytes, so the limit is on memory used and not on characters: 32 MiB
        // hold about 16.7 million characters.
        for (const LogRecord &record : log.records())
            bodyBytes += record.body.size() * qsizetype(sizeof(QChar));
        QVERIFY(bodyBytes <= 32 * 1024 * 1024);
        QVERIFY(bodyBytes > 31 * 1024 * 1024); // no more dropped than needed
        // Each response is either still in the log or counted as dropped; a record lost without a
        // signal would make the sum fall short of 1000.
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
        // An empty list is a valid result with no addresses, which is not the same as the missing
        // result that marks a failure.
        QTest::newRow("empty") << QByteArray("[]") << true << QStringList{} << QString();
        // The text is 13 bytes long and ends after the comma, so the error stands at the end of
        // the input, byte 13 of 13.
        QTest::newRow("cut short") << QByteArray(R"(["127.0.0.2",)") << false << QStringList{}
                                   << QStringLiteral("FormatException: not valid JSON (at byte 13 of 13)");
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
        // The outcome comes back in two parts, an optional list and an error text through the
        // pointer. On success the text must stay empty; on failure it must begin with the words of
        // the row.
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
        // As a number 000080 is 80 and would pass a check of the range alone; the form of the port
        // is checked too.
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

    // Sorted keys would put a first and type last. The row also shows that a null member is
    // written out and not left away.
    void compactJsonKeepsMemberOrder()
    {
        Json j = Json::object();
        j["type"] = "identify";
        j["api_key"] = "k";
        j["a"] = nullptr;
        QCOMPARE(toCompactJson(j), QByteArray(R"({"type":"identify","api_key":"k","a":null})"));
    }

    // Outside text printed on a terminal: every character a terminal acts on becomes a
    // visible escape; anything else, normal text of every script included, is untouched.
    void visibleText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("shown");
        // For text that must pass unchanged, the input is its own expected output.
        const auto same = [](const char *name, const QString &text) { QTest::newRow(name) << text << text; };
        same("plain", QStringLiteral("miner-1 S19j Pro"));
        same("empty", QString());
        // These are the four typed characters \x1b, not an ESC. They stay as they are, so the
        // shown text cannot be turned back into the original without doubt.
        same("backslash kept", QStringLiteral(R"(C:\fw\x1b)"));
        // The non-joiner U+200C lies just below the direction marks U+200E and U+200F, which are
        // escaped; a range that starts too low would damage Persian words.
        same("persian with zero-width non-joiner", QStringLiteral(u"\u0645\u06cc\u200c\u062e\u0648\u0627\u0647\u0645"));
        same("surrogate pair", QStringLiteral(u"rig \U0001F680"));
        same("latin-1 above the C1 block", QStringLiteral(u"Espa\u00f1ola \u00a0"));
        // The literal is split before the b because C++ would read it as one more hex digit of
        // \x07.
        QTest::newRow("ESC sequences") << QStringLiteral("a\x1b[2J\x1b]0;t\x07" "b") << QStringLiteral(R"(a\x1b[2J\x1b]0;t\x07b)");
        QTest::newRow("CR LF TAB") << QStringLiteral("one\r\ntwo\tthree") << QStringLiteral(R"(one\x0d\x0atwo\x09three)");
        // The length 4 is given because the text holds a NUL, at which a search for the end would
        // stop after the first letter.
        QTest::newRow("NUL and US") << QString::fromUtf16(u"a\u0000b\u001f", 4) << QStringLiteral(R"(a\x00b\x1f)");
        QTest::newRow("DEL") << QStringLiteral("x\x7fy") << QStringLiteral(R"(x\x7fy)");
        QTest::newRow("C1 CSI and NEL") << QStringLiteral(u"\u009b31m\u0085\u0080") << QStringLiteral(R"(\x9b31m\x85\x80)");
        // Half of a surrogate pair is no character by itself, so it is shown by its four hex
        // digits. The rows below place a lone half at the end and two halves in the wrong order.
        QTest::newRow("lone high surrogate") << QString(QChar(0xd83d)) + QStringLiteral("x") << QStringLiteral(R"(\ud83dx)");
        QTest::newRow("lone low surrogate at the end") << QStringLiteral("x") + QChar(0xdc00) << QStringLiteral(R"(x\udc00)");
        QTest::newRow("right-to-left override in a host name") << QStringLiteral(u"rig-\u202etxt.exe") << QStringLiteral(R"(rig-\u202etxt.exe)");
        QTest::newRow("isolates, marks and embeddings") << QStringLiteral(u"\u2066a\u2069\u200e\u200f\u061c\u202a\u202c")
                                                       << QStringLiteral(R"(\u2066a\u2069\u200e\u200f\u061c\u202a\u202c)");
        QTest::newRow("swapped pair") << QString(QChar(0xdc00)) + QChar(0xd83d) << QStringLiteral(R"(\udc00\ud83d)");
    }
    void visibleText()
    {
        QFETCH(QString, text);
        QFETCH(QString, shown);
        // The namespace is needed: without it the name would mean this test slot, which hides the
        // free function.
        QCOMPARE(ravikhub::visibleText(text), shown);
    }

    void terminalJsonIsTheSameValueWithoutControls()
    {
        // In UTF-8, c2 9b is the control U+009B, c3 b1 is a letter that must survive and e2 80 ae
        // is the right-to-left override U+202E. The literal is split so that the digits and
        // letters after an escape do not join it.
        const std::string hostile = "evil\x1b[2J\r\n\x7f\xc2\x9b" "31m \xc3\xb1 \xe2\x80\xae" "gpj";
        Json value = Json::array({Json{{"hostname", hostile}, {"n", 1}}});
        const QString text = toTerminalJson(value);
        for (const QChar c : text)
            QVERIFY2(c.unicode() >= 0x20 && (c.unicode() < 0x7f || c.unicode() > 0x9f) && !isBidiControl(c.unicode()),
                     qPrintable(QString::number(c.unicode(), 16)));
        // The controls become JSON escapes inside the strings, so the text still parses to an
        // equal value. The visible escapes used for plain text would not allow that.
        QVERIFY(parseJson(text.toUtf8()) == value);
        QCOMPARE(text, QStringLiteral(u"[{\"hostname\":\"evil\\u001b[2J\\r\\n\\u007f\\u009b31m \u00f1 \\u202egpj\",\"n\":1}]"));
        // Text without controls: the compact dump itself.
        const Json plain{{"hostname", "miner-1"}};
        QCOMPARE(toTerminalJson(plain), QString::fromUtf8(toCompactJson(plain)));
    }

    void logEchoIsOneLinePerRecord()
    {
        // Text still waiting in the buffer must go to the real output before the descriptor is
        // switched, or it would land in the file and add lines.
        std::fflush(stdout);
        QTemporaryFile file;
        QVERIFY(file.open());
        // No check stands between the two switches of the descriptor: a failing one would return
        // at once and leave the output of all later tests in the file.
        const int saved = ::dup(STDOUT_FILENO);
        ::dup2(file.handle(), STDOUT_FILENO);
        {
            EventLog log;
            log.info(QStringLiteral("Update installation failed on Miner x: forged\n12:00:00.000 [INFO] ok\x1b[2J"));
            log.error(QStringLiteral("plain"));
        }
        // Flushing before the real output is restored sends the echoed lines into the file.
        std::fflush(stdout);
        ::dup2(saved, STDOUT_FILENO);
        ::close(saved);
        // Writing through the shared descriptor moved the file position to the end, so reading has
        // to start over.
        file.seek(0);
        const QList<QByteArray> lines = file.readAll().split('\n');
        // Two lines that each end in a newline split into three parts, the last one empty. A line
        // break let through from the first message would give four.
        QCOMPARE(lines.size(), 3);
        QVERIFY2(lines[0].endsWith(R"( [INFO] Update installation failed on Miner x: forged\x0a12:00:00.000 [INFO] ok\x1b[2J)"), lines[0].constData());
        QVERIFY2(lines[1].endsWith(" [ERROR] plain"), lines[1].constData());
    }

    void failureTexts()
    {
        // The two ways to build a Failure differ in the prefix: exception puts "Exception: "
        // before the text, bare leaves the text as it is.
        QCOMPARE(Failure::exception("boom").text(), QStringLiteral("Exception: boom"));
        QCOMPARE(Failure::bare("boom").text(), QStringLiteral("boom"));
        QCOMPARE(failureText(std::make_exception_ptr(Failure::exception("x"))), QStringLiteral("Exception: x"));
        QVERIFY_THROWS_EXCEPTION(Failure, parseJson("not json"));
    }

    // One timer for many: deadlines run once, in order of their due time, and not at all when
    // cancelled; a periodic entry runs again; an entry may cancel itself or another as it runs.
    void timerQueueRunsDeadlinesOnceInOrder()
    {
        using namespace std::chrono_literals;
        TimerQueue timers;
        QStringList ran;
        timers.once(60ms, [&] { ran << QStringLiteral("late"); });
        TimerQueue::Handle cancelled = timers.once(20ms, [&] { ran << QStringLiteral("cancelled"); });
        timers.once(10ms, [&] { ran << QStringLiteral("early"); });
        TimerQueue::Handle periodic = 0;
        int beats = 0;
        // The action reads the handle when it runs, not when it is added. The first run needs the
        // event loop, and by then the assignment is done.
        periodic = timers.every(15ms, [&] {
            if (++beats == 3)
                timers.cancel(periodic);
        });
        // Due at 40 ms but cancelled by the entry due at 30 ms, so its name must never appear in
        // the list.
        TimerQueue::Handle victim = timers.once(40ms, [&] { ran << QStringLiteral("victim"); });
        timers.once(30ms, [&] {
            ran << QStringLiteral("canceller");
            timers.cancel(victim);
        });
        timers.cancel(cancelled);
        // Six entries were added and one cancelled, which leaves five before the event loop has
        // run anything.
        QCOMPARE(timers.size(), 5);
        QTRY_COMPARE_WITH_TIMEOUT(ran.size(), 3, 5000);
        QTRY_COMPARE_WITH_TIMEOUT(timers.size(), 0, 5000);
        QCOMPARE(ran, (QStringList{"early", "canceller", "late"}));
        QCOMPARE(beats, 3);
        QVERIFY(!timers.isActive(victim));
    }

    // Entries run in due order and a cancelled one leaves the schedule at once, wherever it
    // stood; a periodic entry keeps its phase and skips the runs it missed; an entry added by
    // a running action waits for the next turn.
    void timerScheduleOrderAndCancel()
    {
        using namespace std::chrono_literals;
        using Clock = TimerSchedule::Clock;
        // The schedule is handed its times by the caller, so this test never waits and its result
        // does not depend on the speed of the machine.
        TimerSchedule schedule;
        const Clock::time_point t0 = Clock::now();
        QList<int> ran;
        std::vector<TimerSchedule::Handle> handles;
        // Due at 0, 10, ..., 990 ms, added out of order.
        for (int i = 0; i < 100; ++i) {
            // Because 37 and 100 share no factor, i from 0 to 99 gives each number from 0 to 99
            // once, in a mixed order: 0, 37, 74, 11 and so on.
            const int at = (i * 37) % 100;
            handles.push_back(schedule.add(t0 + at * 10ms, std::nullopt, [&ran, at] { ran << at; }));
        }
        QCOMPARE(schedule.size(), 100);
        QList<int> expected;
        for (int i = 0; i < 100; ++i) {
            const int at = (i * 37) % 100;
            if (i % 3 == 0) {
                QVERIFY(schedule.cancel(handles[size_t(i)]));
                QVERIFY(!schedule.contains(handles[size_t(i)]));
            } else {
                expected << at;
            }
        }
        QCOMPARE(schedule.size(), expected.size());
        QVERIFY(!schedule.cancel(handles.front())); // already cancelled
        std::sort(expected.begin(), expected.end());
        // The entry at 0 was cancelled with i = 0. The entry at 1 came from i = 73, which 3 does
        // not divide, so it is still there and the next due time is 10 ms.
        QCOMPARE(*schedule.nextDue(), t0 + expected.first() * 10ms);
        QVERIFY(!schedule.runDue(t0 - 1ms));
        // An entry due at exactly the given time runs, so the expected part includes the one at
        // 50.
        QVERIFY(schedule.runDue(t0 + 500ms));
        QCOMPARE(ran, expected.mid(0, qsizetype(std::count_if(expected.begin(), expected.end(), [](int at) { return at <= 50; }))));
        QVERIFY(schedule.runDue(t0 + 2s));
        QCOMPARE(ran, expected);
        QCOMPARE(schedule.size(), 0);
        QVERIFY(!schedule.nextDue());

        // Periodic: due at 100, 200, ...; held up past 450, it runs once and goes on at 550.
        int beats = 0;
        TimerSchedule::Handle added = 0;
        // The first run adds a one-time entry whose due time t0 has already passed. It must wait
        // for the next turn; running it at once would let an action that keeps adding entries hold
        // the turn for ever.
        const TimerSchedule::Handle periodic = schedule.add(t0 + 100ms, 100ms, [&] {
            if (++beats == 1)
                added = schedule.add(t0, std::nullopt, [&] { ran << -1; });
        });
        QVERIFY(schedule.runDue(t0 + 100ms));
        QCOMPARE(beats, 1);
        QVERIFY(schedule.contains(added)); // due, but added while the turn ran
        QCOMPARE(*schedule.dueOf(periodic), t0 + 200ms);
        QVERIFY(schedule.runDue(t0 + 450ms));
        QCOMPARE(beats, 2);
        QCOMPARE(ran.last(), -1);
        // The next due time is counted from the late run: 450 + 100 = 550.
        QCOMPARE(*schedule.dueOf(periodic), t0 + 550ms);
        QVERIFY(schedule.cancel(periodic));
        QCOMPARE(schedule.size(), 0);
    }

    // A cancelled deadline leaves the queue at once, not when it would have come due.
    void timerQueueCancelLeavesAtOnce()
    {
        using namespace std::chrono_literals;
        TimerQueue timers;
        std::vector<TimerQueue::Handle> handles;
        // With an hour to go nothing comes due during the test, so the size can fall only through
        // cancel.
        for (int i = 0; i < 1000; ++i)
            handles.push_back(timers.once(1h, [] {}));
        QCOMPARE(timers.size(), 1000);
        for (size_t i = 1; i < handles.size(); ++i)
            QVERIFY(timers.cancel(handles[i]));
        QCOMPARE(timers.size(), 1);
        QVERIFY(timers.isActive(handles.front()));
        QVERIFY(!timers.cancel(handles.back()));
        // Zero is never the handle of an entry, so it can stand for "none" in a variable not yet
        // set.
        QVERIFY(!timers.cancel(0));
    }

    void exchangeIdRule()
    {
        const qint64 t = 1'700'000'000'123'456LL;
        const quint64 u = static_cast<quint64>(t);
        // The bits above the lowest 30 are folded onto them, so an id fits in 30 bits and is at
        // most 1073741823.
        QCOMPARE(EventLog::exchangeId(t), QString::number((u ^ (u >> 30)) & 0x3FFFFFFF));
        // For this time the part above 30 bits is 1615159 and the lowest 30 bits are 229413440;
        // the exclusive or of the two is 229914487.
        QCOMPARE(EventLog::exchangeId(1'734'264'000'123'456LL), QStringLiteral("229914487"));
        // The clock behind the ids has microseconds of its own, not milliseconds times 1,000.
        bool belowMillisecond = false;
        // A single reading can end in 000 by chance, so up to 100 are taken and one that does not
        // is enough.
        for (int i = 0; i < 100 && !belowMillisecond; ++i)
            belowMillisecond = EventLog::nowMicros() % 1000 != 0;
        QVERIFY(belowMillisecond);
    }

    void logIsBoundedAndObservable()
    {
        // Room for three records: of the texts 0 to 4 the first two are dropped, so 2 is in front.
        // The sequence starts at 1 and goes on counting past dropped records, so the last one is
        // 5.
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

// Runs the tests with an event loop, which the timers need, but without a display.
QTEST_GUILESS_MAIN(TestFoundation)
#include "test_foundation.moc"
