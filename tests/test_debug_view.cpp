// The event-log page over a log of its own: every kind of record, the filters, the whole
// exchange on selection, and a model that stays within the log's bounds.

#include "core/log/event_log.h"
#include "ui/debug/debug_view.h"
#include "ui/debug/event_log_filter_model.h"
#include "ui/debug/event_log_model.h"

#include <QAbstractItemModelTester>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTest>

using namespace ravikhub;

// Each case builds its own EventLog, puts a DebugView over it and works the page through its
// widgets, which it finds by object name. Renaming kindFilter, searchField, recordTable,
// recordDetail or recordCount in the view makes findChild return null here. Echo to standard
// output is switched off before any record is written.
class TestDebugView : public QObject {
    Q_OBJECT

    static void fill(EventLog &log)
    {
        // The order of these six records is part of the cases: row 2 is the request, row 3 the
        // error and row 4 the response. Adding or moving one changes the expected kinds, the "of 6
        // records" label and the rows picked in the selection case.
        log.info(QStringLiteral("Application started."));
        log.navigation(QStringLiteral("Page 0: MinerRavikOSView"));
        const QDateTime t = QDateTime::currentDateTime();
        log.request(QStringLiteral("41"), QStringLiteral("http://127.0.0.9/api/v1/info"), QStringLiteral("GET"),
                    {{QStringLiteral("Authorization"), QStringLiteral("Bearer ****")}}, t);
        // The error stands between the request and its response, so the view cannot pair the two
        // by taking neighbouring rows.
        log.error(QStringLiteral("Error checking for updates: Connection refused"));
        log.response(QStringLiteral("41"), QStringLiteral("http://127.0.0.9/api/v1/info"), 200,
                     {{QStringLiteral("Content-Type"), QStringLiteral("application/json")}}, QStringLiteral(R"({"model":"Ravik R1"})"), t);
        log.info(QStringLiteral("Scan finished with 3 miners."));
    }

    // Called with the table's own model, this sees the rows that pass the filter, in the order
    // shown.
    static QStringList column(QAbstractItemModel *model, int column)
    {
        QStringList out;
        for (int row = 0; row < model->rowCount(); ++row)
            out << model->index(row, column).data().toString();
        return out;
    }

private slots:
    void filtersByKindAndText_data()
    {
        QTest::addColumn<int>("kind"); // index in the kind box
        QTest::addColumn<QString>("search");
        QTest::addColumn<QStringList>("kinds");
        QTest::newRow("everything") << 0 << "" << QStringList{"info", "navigation", "request", "error", "response", "info"};
        QTest::newRow("info") << 1 << "" << QStringList{"info", "info"};
        QTest::newRow("errors") << 2 << "" << QStringList{"error"};
        QTest::newRow("exchanges") << 3 << "" << QStringList{"request", "response"};
        QTest::newRow("navigation") << 4 << "" << QStringList{"navigation"};
        QTest::newRow("text in any case") << 0 << "SCAN" << QStringList{"info"};
        // The request is an exchange too, but only the response body holds this text, in other
        // letter case.
        QTest::newRow("text in a response body") << 3 << "ravik r1" << QStringList{"response"};
        // The text is in an info record and the box admits errors, so an empty result shows that
        // both conditions must hold.
        QTest::newRow("text and kind disagree") << 2 << "started" << QStringList{};
    }
    void filtersByKindAndText()
    {
        QFETCH(int, kind);
        QFETCH(QString, search);
        QFETCH(QStringList, kinds);
        EventLog log(100);
        log.setEchoToStdout(false);
        fill(log);
        DebugView view(log);
        // The testers come before the filter changes, so the row removals and insertions that
        // follow are checked against the model contract and a breach fails the case.
        QAbstractItemModelTester modelTester(view.model(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QAbstractItemModelTester filterTester(view.filterModel(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        view.findChild<QComboBox *>(QStringLiteral("kindFilter"))->setCurrentIndex(kind);
        QTest::keyClicks(view.findChild<QLineEdit *>(QStringLiteral("searchField")), search);
        auto *table = view.findChild<QTableView *>(QStringLiteral("recordTable"));
        QCOMPARE(column(table->model(), EventLogModel::KindColumn), kinds);
        // Only the first number follows the filter: the exchanges row reads "2 of 6 records".
        QCOMPARE(view.findChild<QLabel *>(QStringLiteral("recordCount"))->text(), QStringLiteral("%1 of 6 records").arg(kinds.size()));
    }

    void selectionShowsTheWholeExchange()
    {
        EventLog log(100);
        log.setEchoToStdout(false);
        fill(log);
        DebugView view(log);
        auto *table = view.findChild<QTableView *>(QStringLiteral("recordTable"));
        auto *detail = view.findChild<QPlainTextEdit *>(QStringLiteral("recordDetail"));
        // Choosing the request shows its response as well, and the other way round.
        for (int row : {2, 4}) {
            table->setCurrentIndex(table->model()->index(row, 0));
            const QString text = detail->toPlainText();
            QVERIFY2(text.contains(QStringLiteral("REQUEST  GET http://127.0.0.9/api/v1/info")), qPrintable(text));
            QVERIFY(text.contains(QStringLiteral("Authorization: Bearer ****")));
            QVERIFY(text.contains(QStringLiteral("RESPONSE  200 http://127.0.0.9/api/v1/info")));
            QVERIFY(text.contains(QStringLiteral("Content-Type: application/json")));
            QVERIFY(text.contains(QStringLiteral(R"({"model":"Ravik R1"})")));
        }
        // An error has no partner. Only the end of the text is compared, which leaves room for
        // what the pane prints ahead of the message.
        table->setCurrentIndex(table->model()->index(3, 0));
        QVERIFY(detail->toPlainText().endsWith(QStringLiteral("Error checking for updates: Connection refused")));
    }

    void followsTheLogWithinItsBounds()
    {
        EventLog log(50);
        log.setEchoToStdout(false);
        DebugView view(log);
        EventLogModel *model = view.model();
        QAbstractItemModelTester tester(model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        int inserts = 0;
        connect(model, &QAbstractItemModel::rowsInserted, this, [&] { ++inserts; });

        // A burst arrives as one insertion on the next turn of the event loop.
        for (int i = 0; i < 30; ++i)
            log.info(QStringLiteral("record %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 30, 2000);
        // Thirty signals here would mean one model update for each record.
        QCOMPARE(inserts, 1);

        // More than the log keeps: the model holds exactly what the log holds.
        for (int i = 30; i < 170; ++i)
            log.info(QStringLiteral("record %1").arg(i));
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 50, 2000);
        // Brings the model level with the log before the two ends are compared, whatever was still
        // pending.
        model->flush();
        // 170 records written and 50 kept leave 170 - 50 = 120 as the oldest.
        QCOMPARE(model->index(0, EventLogModel::SummaryColumn).data().toString(), QStringLiteral("record 120"));
        QCOMPARE(model->index(49, EventLogModel::SummaryColumn).data().toString(), QStringLiteral("record 169"));
        QCOMPARE(model->record(0).sequence, log.records().front().sequence);

        log.clear();
        // Checked without a wait: the clear reaches the model within the call, while additions
        // arrive on a later turn of the loop.
        QCOMPARE(model->rowCount(), 0);
        log.error(QStringLiteral("after the clear"));
        QTRY_COMPARE_WITH_TIMEOUT(model->rowCount(), 1, 2000);
    }
};

QTEST_MAIN(TestDebugView)
#include "test_debug_view.moc"
