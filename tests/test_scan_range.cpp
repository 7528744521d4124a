#include "core/miner/miner_scan_range.h"

#include <QTest>

using namespace ravikhub;

namespace {
QStringList walk(const MinerScanRange &range, int cap = 1000)
{
    QStringList out;
    auto it = range.iterator();
    while (it.moveNext() && out.size() < cap)
        out << it.current().toString();
    return out;
}
} // namespace

class TestScanRange : public QObject {
    Q_OBJECT
private slots:
    void walks_data()
    {
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("last");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("carry between bytes") << "10.0.0.254" << "10.0.1.1"
                                             << QStringList{"10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"};
        QTest::newRow("first after last") << "10.0.0.9" << "10.0.0.5" << QStringList{"10.0.0.9"};
        QTest::newRow("single") << "10.0.0.7" << "10.0.0.7" << QStringList{"10.0.0.7"};
        QTest::newRow("top of the space") << "255.255.255.254" << "255.255.255.255"
                                          << QStringList{"255.255.255.254", "255.255.255.255"};
        QTest::newRow("carry across three bytes") << "10.0.255.255" << "10.1.0.1"
                                                  << QStringList{"10.0.255.255", "10.1.0.0", "10.1.0.1"};
    }
    void walks()
    {
        QFETCH(QString, first);
        QFETCH(QString, last);
        QFETCH(QStringList, expected);
        const auto range = MinerScanRange::fromInterval(QHostAddress(first), QHostAddress(last));
        QCOMPARE(walk(range), expected);
    }

    void defaultRangeAndReiteration()
    {
        const auto range = MinerScanRange::fromInterval(QHostAddress("192.168.1.2"), QHostAddress("192.168.1.254"));
        const QStringList once = walk(range);
        QCOMPARE(once.size(), 253);
        QCOMPARE(once.first(), QStringLiteral("192.168.1.2"));
        QCOMPARE(once.last(), QStringLiteral("192.168.1.254"));
        QCOMPARE(range.size(), quint64(253));

        // Two walks at once do not disturb each other.
        auto a = range.iterator();
        auto b = range.iterator();
        QVERIFY(a.moveNext() && a.moveNext());
        QVERIFY(b.moveNext());
        QCOMPARE(a.current().toString(), QStringLiteral("192.168.1.3"));
        QCOMPARE(b.current().toString(), QStringLiteral("192.168.1.2"));
        QCOMPARE(walk(range), once);
    }

    void currentBeforeAndAfterTheWalk()
    {
        auto it = MinerScanRange::fromInterval(QHostAddress("10.0.0.1"), QHostAddress("10.0.0.1")).iterator();
        QCOMPARE(it.current(), QHostAddress(QHostAddress::AnyIPv4));
        QVERIFY(it.moveNext());
        QVERIFY(!it.moveNext());
        QCOMPARE(it.current().toString(), QStringLiteral("10.0.0.1"));
    }

    void compare()
    {
        QVERIFY(InternetAddressUtils::compare(QHostAddress("10.0.0.2"), QHostAddress("10.0.0.10")) < 0);
        QVERIFY(InternetAddressUtils::compare(QHostAddress("10.0.0.10"), QHostAddress("10.0.0.2")) > 0);
        QCOMPARE(InternetAddressUtils::compare(QHostAddress("10.0.0.2"), QHostAddress("10.0.0.2")), 0);
        QVERIFY(InternetAddressUtils::compare(QHostAddress("255.255.255.255"), QHostAddress("::")) < 0);
    }

    void successorUnderMask()
    {
        const QHostAddress mask("255.255.255.0");
        QVERIFY(!InternetAddressUtils::nextInternetAddress(QHostAddress("192.168.1.255"), mask));
        QCOMPARE(InternetAddressUtils::nextInternetAddress(QHostAddress("192.168.1.7"), mask)->toString(),
                 QStringLiteral("192.168.1.8"));
        QVERIFY(!InternetAddressUtils::nextInternetAddress(QHostAddress("255.255.255.255"),
                                                           QHostAddress(QHostAddress::AnyIPv4)));
    }

    void nonIPv4BoundsAreRecognised()
    {
        QVERIFY(!MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("10.0.0.1")).isIPv4());
        QVERIFY(!MinerScanRange::fromInterval(QHostAddress("10.0.0.1"), QHostAddress("::1")).isIPv4());
        // An IPv6 walk still ends: a mask shorter than the address holds no bits.
        const auto v6 = MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("::3"));
        QCOMPARE(walk(v6), (QStringList{"::1", "::2", "::3"}));
    }
};

QTEST_GUILESS_MAIN(TestScanRange)
#include "test_scan_range.moc"
