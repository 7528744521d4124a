#include "core/locking/lock.h"
#include "core/timings.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTest>

using namespace ravikhub;
using namespace std::chrono_literals;

namespace {
template<typename L>
QCoro::Task<void> holdFor(L &lock, std::chrono::milliseconds hold, QList<qint64> *acquiredAt, QElapsedTimer *clock)
{
    co_await lock.acquire();
    acquiredAt->append(clock->elapsed());
    co_await QCoro::sleepFor(hold);
    lock.release();
}

// Coroutine lambdas must not capture: the closure dies before the coroutine resumes.
template<typename L>
QCoro::Task<void> acquireAndCount(L &lock, int *entered)
{
    co_await lock.acquire();
    ++*entered;
}
} // namespace

class TestLocks : public QObject {
    Q_OBJECT
private slots:
    void lockTakesAtOnceAndWaiterFollowsRelease()
    {
        Lock lock(Timings().lockRetry);
        auto first = lock.acquire();
        QVERIFY(first.isReady()); // taken within the call
        QVERIFY(lock.isLocked());

        int second = 0;
        auto waiter = acquireAndCount(lock, &second);
        QTest::qWait(250);
        QCOMPARE(second, 0);
        QElapsedTimer sinceRelease;
        lock.release();
        sinceRelease.start();
        QTRY_COMPARE_WITH_TIMEOUT(second, 1, 2000);
        QVERIFY2(sinceRelease.elapsed() <= 100 + 50, qPrintable(QString::number(sinceRelease.elapsed())));
    }

    void limitBoundsHolders()
    {
        LockReentrantWithLimit lock(2, Timings().lockRetry);
        QElapsedTimer clock;
        clock.start();
        QList<qint64> at;
        auto a = holdFor(lock, 300ms, &at, &clock);
        auto b = holdFor(lock, 300ms, &at, &clock);
        auto c = holdFor(lock, 300ms, &at, &clock);
        QCOMPARE(at.size(), 2);
        QCOMPARE(lock.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(at.size(), 3, 2000);
        QVERIFY(at[2] >= 300);
        QTRY_COMPARE_WITH_TIMEOUT(lock.count(), 0, 2000);
    }

    void raisedLimitLetsWaitersIn()
    {
        LockReentrantWithLimit lock(1, Timings().lockRetry);
        QVERIFY(lock.tryAcquire());
        int entered = 0;
        auto w1 = acquireAndCount(lock, &entered);
        auto w2 = acquireAndCount(lock, &entered);
        QTest::qWait(150);
        QCOMPARE(entered, 0);
        lock.setLimit(3);
        QTRY_COMPARE_WITH_TIMEOUT(entered, 2, 500);
        QCOMPARE(lock.count(), 3);
    }

    void zeroLimitNeverAdmits()
    {
        LockReentrantWithLimit lock(0, Timings().lockRetry);
        int entered = 0;
        auto w = acquireAndCount(lock, &entered);
        QTest::qWait(350);
        QCOMPARE(entered, 0);
        lock.setLimit(1); // let the waiter finish so nothing outlives the test
        QTRY_COMPARE_WITH_TIMEOUT(entered, 1, 1000);
    }
};

QTEST_GUILESS_MAIN(TestLocks)
#include "test_locks.moc"
