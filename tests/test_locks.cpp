#include "core/locking/lock.h"
#include "core/timings.h"

#include <QCoroTimer>
#include <QElapsedTimer>
#include <QTest>

#include <optional>

using namespace ravikhub;
using namespace std::chrono_literals;

namespace {
template<typename L>
QCoro::Task<void> holdFor(L &lock, std::chrono::milliseconds hold, QList<qint64> *acquiredAt,
                          QList<qint64> *releasedAt, QElapsedTimer *clock)
{
    co_await lock.acquire();
    acquiredAt->append(clock->elapsed());
    co_await QCoro::sleepFor(hold);
    releasedAt->append(clock->elapsed());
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
        QList<qint64> released;
        auto a = holdFor(lock, 300ms, &at, &released, &clock);
        auto b = holdFor(lock, 300ms, &at, &released, &clock);
        auto c = holdFor(lock, 300ms, &at, &released, &clock);
        QCOMPARE(at.size(), 2);
        QCOMPARE(lock.count(), 2);
        QTRY_COMPARE_WITH_TIMEOUT(at.size(), 3, 2000);
        // The third holder got in only after a release (timers may fire a little early, so
        // the release time, not the nominal 300 ms, is the reference).
        QVERIFY(!released.isEmpty());
        QVERIFY(at[2] >= released.first());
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

    void releaseHandsThePlaceOverAtOnce()
    {
        // A retry period far beyond the waits below: only a release can let a waiter in.
        Lock lock(10s);
        LockReentrantWithLimit limit(2, 10s);
        QVERIFY(lock.tryAcquire());
        QVERIFY(limit.tryAcquire());
        QVERIFY(limit.tryAcquire());
        int entered = 0;
        auto a = acquireAndCount(lock, &entered);
        auto b = acquireAndCount(limit, &entered);
        auto c = acquireAndCount(limit, &entered);
        QTest::qWait(50);
        QCOMPARE(entered, 0);
        lock.release();
        // Two places freed before either waiter runs: each wakes a different waiter.
        limit.release();
        limit.release();
        QTRY_COMPARE_WITH_TIMEOUT(entered, 3, 2000);
        QCOMPARE(limit.count(), 2);
    }

    void waitOutlivesItsLock()
    {
        // The bulk update waits this way while its manager may be destroyed.
        std::optional<LockReentrantWithLimit> lock(std::in_place, 1, 50ms);
        QCoro::Task<void> turn = lock->waitForRelease();
        lock.reset();
        QTRY_VERIFY_WITH_TIMEOUT(turn.isReady(), 2000);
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
