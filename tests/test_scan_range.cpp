#include "core/miner/address_ranges.h"
#include "core/net/ipv4_address.h"

#include <QTest>

using namespace ravikhub;

namespace {
// The cap turns an iterator that never ends into a failed comparison instead of a hang. A test
// that expects more than 1000 addresses must pass a larger cap, or its list is cut short.
QStringList walk(const MinerScanRange &range, int cap = 1000)
{
    QStringList out;
    auto it = range.iterator();
    // The iterator starts ahead of the first address, so moveNext() has to come before the first
    // current() too.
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
        // A reversed interval still gives its first address and then ends; AddressRanges::parse
        // refuses the same input with an error.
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
        // Both ends count: 254 - 2 + 1 = 253.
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
        // The range is a temporary that dies with this statement, so the iterator must not need
        // the range object for its later steps.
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
        // The highest IPv4 address against the lowest IPv6 one: the family decides before the bits
        // do.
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

    // The text of an address (a Host header, a URL, a row) reads back as the same number, and
    // is the platform's form of it: every octet width, both ends of the space.
    void addressText_data()
    {
        QTest::addColumn<QString>("text");
        for (const char *text : {"0.0.0.0", "255.255.255.255", "9.10.99.100", "100.99.10.9", "127.0.255.2"})
            QTest::newRow(text) << QString::fromLatin1(text);
    }
    void addressText()
    {
        QFETCH(QString, text);
        const std::optional<quint32> address = parseIpv4(text);
        QVERIFY(address);
        QCOMPARE(*address, QHostAddress(text).toIPv4Address());
        QCOMPARE(ipv4Text(*address), text);
    }

    void nonIPv4BoundsAreRecognised()
    {
        // One IPv6 bound in either place makes isIPv4() false; looking at one bound alone would
        // fail one of these two lines.
        QVERIFY(!MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("10.0.0.1")).isIPv4());
        QVERIFY(!MinerScanRange::fromInterval(QHostAddress("10.0.0.1"), QHostAddress("::1")).isIPv4());
        // An IPv6 walk still ends: a mask shorter than the address holds no bits.
        const auto v6 = MinerScanRange::fromInterval(QHostAddress("::1"), QHostAddress("::3"));
        QCOMPARE(walk(v6), (QStringList{"::1", "::2", "::3"}));
    }
};


/// The merged intervals, written first-last.
QStringList intervalsOf(const AddressRanges &ranges)
{
    QStringList out;
    for (const Ipv4Interval &interval : ranges.intervals())
        out << QHostAddress(interval.first).toString() + QLatin1Char('-') + QHostAddress(interval.last).toString();
    return out;
}

class TestAddressRanges : public QObject {
    Q_OBJECT
private slots:
    void parses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("intervals");
        QTest::addColumn<quint64>("count");
        QTest::newRow("first last pair") << QStringList{"10.0.0.1", "10.0.0.5"} << QStringList{"10.0.0.1-10.0.0.5"} << quint64(5);
        // A /22 leaves 32 - 22 = 10 host bits, so 2^10 = 1024 addresses.
        QTest::newRow("cidr /22") << QStringList{"10.0.0.0/22"} << QStringList{"10.0.0.0-10.0.3.255"} << quint64(1024);
        QTest::newRow("host bits ignored") << QStringList{"10.0.0.77/24"} << QStringList{"10.0.0.0-10.0.0.255"} << quint64(256);
        QTest::newRow("/32 is one address") << QStringList{"10.0.0.7/32"} << QStringList{"10.0.0.7-10.0.0.7"} << quint64(1);
        QTest::newRow("dash range") << QStringList{"10.0.8.1-10.0.8.50"} << QStringList{"10.0.8.1-10.0.8.50"} << quint64(50);
        QTest::newRow("several, sorted") << QStringList{"10.0.8.1-10.0.8.50", "10.0.0.0/24"}
                                         << QStringList{"10.0.0.0-10.0.0.255", "10.0.8.1-10.0.8.50"} << quint64(306);
        // The last two arguments form one FIRST LAST pair inside the /24. The union is 256 + 10 =
        // 266 addresses, where adding up the parts would give 256 + 66 + 2 = 324.
        QTest::newRow("overlaps counted once") << QStringList{"10.0.0.0/24", "10.0.0.200-10.0.1.9", "10.0.0.5", "10.0.0.6"}
                                               << QStringList{"10.0.0.0-10.0.1.9"} << quint64(266);
        QTest::newRow("contained") << QStringList{"10.0.0.0/16", "10.0.3.0/24"} << QStringList{"10.0.0.0-10.0.255.255"}
                                   << quint64(65536);
        QTest::newRow("adjacent joined") << QStringList{"10.0.0.0/25", "10.0.0.128/25"} << QStringList{"10.0.0.0-10.0.0.255"}
                                         << quint64(256);
        QTest::newRow("gap of one kept") << QStringList{"10.0.0.1-10.0.0.3", "10.0.0.5-10.0.0.6"}
                                         << QStringList{"10.0.0.1-10.0.0.3", "10.0.0.5-10.0.0.6"} << quint64(5);
        // Bare addresses are taken two at a time, and a pair of equal ones is a range of one: 1 +
        // 2 + 2 = 5 addresses.
        QTest::newRow("pairs and ranges mixed") << QStringList{"10.0.0.9", "10.0.0.9", "10.0.1.0/31", "10.0.0.1", "10.0.0.2"}
                                                << QStringList{"10.0.0.1-10.0.0.2", "10.0.0.9-10.0.0.9", "10.0.1.0-10.0.1.1"}
                                                << quint64(5);
        QTest::newRow("top of the space") << QStringList{"255.255.255.0/24", "255.255.255.250-255.255.255.255"}
                                          << QStringList{"255.255.255.0-255.255.255.255"} << quint64(256);
        // Descending input that must be sorted before it can be joined. The join also has to cope
        // with an interval whose last address plus one wraps to 0 in 32 bits.
        QTest::newRow("after the top") << QStringList{"255.255.255.255/32", "255.255.255.254/32"}
                                       << QStringList{"255.255.255.254-255.255.255.255"} << quint64(2);
        // The bound is inclusive: a /12 leaves 20 host bits, 2^20 = 1048576 addresses, and one
        // more is refused below.
        QTest::newRow("at the bound") << QStringList{"10.0.0.0/12"} << QStringList{"10.0.0.0-10.15.255.255"}
                                      << AddressRanges::kMaxAddresses;
    }
    void parses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, intervals);
        QFETCH(quint64, count);
        QString error;
        const auto ranges = AddressRanges::parse(arguments, &error);
        // Leaves the slot when parsing failed, before the empty result is dereferenced, and shows
        // the parser's own message.
        QVERIFY2(ranges, qPrintable(error));
        QCOMPARE(intervalsOf(*ranges), intervals);
        QCOMPARE(ranges->addressCount(), count);
    }

    void refuses_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        QTest::newRow("nothing") << QStringList{} << "no address range given";
        QTest::newRow("lone address") << QStringList{"10.0.0.1"}
                                      << "10.0.0.1 has no last address: give FIRST LAST, or 10.0.0.1/32 for the address alone";
        // The first two addresses pair up and the network stands alone, which leaves the last
        // address without a partner.
        QTest::newRow("odd address out") << QStringList{"10.0.0.1", "10.0.0.4", "10.0.1.0/24", "10.0.2.1"}
                                         << "10.0.2.1 has no last address: give FIRST LAST, or 10.0.2.1/32 for the address alone";
        QTest::newRow("pair with a network") << QStringList{"10.0.0.1", "10.0.1.0/24"}
                                             << "10.0.0.1 has no last address: give FIRST LAST, or 10.0.0.1/32 for the address alone";
        QTest::newRow("IPv6") << QStringList{"::1", "10.0.0.1"} << "::1 is not an IPv4 address";
        QTest::newRow("short form") << QStringList{"10.1", "10.0.0.1"} << "10.1 is not an IPv4 address";
        QTest::newRow("octet over 255") << QStringList{"10.0.0.256/24"} << "10.0.0.256/24 is not an IPv4 network (ADDRESS/PREFIX, prefix 0 to 32)";
        QTest::newRow("leading zero") << QStringList{"10.0.0.010-10.0.0.20"} << "10.0.0.010-10.0.0.20 is not an IPv4 range (FIRST-LAST)";
        QTest::newRow("prefix 33") << QStringList{"10.0.0.0/33"} << "10.0.0.0/33 is not an IPv4 network (ADDRESS/PREFIX, prefix 0 to 32)";
        QTest::newRow("empty prefix") << QStringList{"10.0.0.0/"} << "10.0.0.0/ is not an IPv4 network (ADDRESS/PREFIX, prefix 0 to 32)";
        QTest::newRow("signed prefix") << QStringList{"10.0.0.0/+8"} << "10.0.0.0/+8 is not an IPv4 network (ADDRESS/PREFIX, prefix 0 to 32)";
        QTest::newRow("reversed range") << QStringList{"10.0.0.9-10.0.0.5"} << "10.0.0.9-10.0.0.5: the first address comes after the last";
        QTest::newRow("reversed pair") << QStringList{"10.0.0.9", "10.0.0.5"} << "10.0.0.9 10.0.0.5: the first address comes after the last";
        QTest::newRow("three parts") << QStringList{"10.0.0.1-10.0.0.2-10.0.0.3"} << "10.0.0.1-10.0.0.2-10.0.0.3 is not an IPv4 range (FIRST-LAST)";
        QTest::newRow("over the bound") << QStringList{"10.0.0.0/12", "10.16.0.0/32"}
                                        << "the ranges hold 1048577 addresses; at most 1048576 can be scanned at once";
        // 2^32 does not fit in 32 bits: a 32-bit count would be 0 and slip under the bound.
        QTest::newRow("the whole space") << QStringList{"0.0.0.0/0"}
                                         << "the ranges hold 4294967296 addresses; at most 1048576 can be scanned at once";
        // The message repeats the argument, so the escape byte must come out as visible text and
        // not act on the terminal that prints it.
        QTest::newRow("control characters escaped") << QStringList{QStringLiteral("10.0.0.1\x1b[2J"), "10.0.0.2"}
                                                    << "10.0.0.1\\u001b[2J is not an IPv4 address";
    }
    void refuses()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        QString actual;
        QVERIFY(!AddressRanges::parse(arguments, &actual));
        QCOMPARE(actual, error);
    }

    void scanRangesWalkTheIntervals()
    {
        // A null error pointer is accepted here, where parsing succeeds. The ranges come back in
        // address order, not in argument order.
        const auto ranges = AddressRanges::parse({"10.0.0.254-10.0.1.1", "10.0.0.1/32"}, nullptr);
        QVERIFY(ranges);
        QStringList walked;
        for (const MinerScanRange &range : ranges->toScanRanges())
            walked << walk(range);
        QCOMPARE(walked, (QStringList{"10.0.0.1", "10.0.0.254", "10.0.0.255", "10.0.1.0", "10.0.1.1"}));
    }
};

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    TestScanRange scanRange;
    TestAddressRanges addressRanges;
    // The single | evaluates both sides, so the second class runs even when the first has
    // failures; || would skip it. The result is zero only if both are.
    return QTest::qExec(&scanRange, argc, argv) | QTest::qExec(&addressRanges, argc, argv);
}
#include "test_scan_range.moc"
