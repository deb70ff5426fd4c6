// Simulated time itself: timer start rule, waits that jump to the next event, the loop guard.
#include "SimLoop.h"

#include <QtTest>

class SimLoopTest : public QObject {
    Q_OBJECT
private slots:
    // Enabling an already running timer keeps its deadline, Restart starts a full new period from
    // the current time, and disabling stops the ticks: started at 0 with 3000 ms and enabled again
    // at 2000, it ticks at 3000; restarted at 3500, it ticks next at 3500 + 3000 = 6500; ten more
    // seconds after disabling add no tick.
    void enablingARunningTimerKeepsItsWait() {
        SimLoop loop;
        auto timer = loop.CreateTimer(3000);
        QList<qint64> ticks;
        timer->OnTick = [&] { ticks << loop.ElapsedMs(); };
        timer->SetEnabled(true);
        loop.Advance(2000);
        timer->SetEnabled(true); // already running: the first tick stays at 3 s
        loop.Advance(1500);
        QCOMPARE(ticks, QList<qint64>{3000});
        timer->Restart(); // at 3.5 s: a fresh wait
        loop.Advance(3000);
        QCOMPARE(ticks, (QList<qint64>{3000, 6500}));
        timer->SetEnabled(false);
        loop.Advance(10000);
        QCOMPARE(ticks.size(), 2);
    }

    // A wait returns at the next due event, not at its deadline: the event at 1700 runs inside the
    // 5000 ms wait, which returns at 1700; the next 250 ms wait has nothing queued and ends at
    // 1700 + 250 = 1950.
    void waitJumpsToTheNextEvent() {
        SimLoop loop;
        bool fired = false;
        loop.At(1700, [&] { fired = true; });
        loop.WaitForEvents(5000);
        QVERIFY(fired);
        QCOMPARE(loop.ElapsedMs(), 1700);
        loop.WaitForEvents(250); // nothing due: the wait ends at its own deadline
        QCOMPARE(loop.ElapsedMs(), 1950);
    }

    // WaitUntil has no deadline of its own, so time moves from event to event until the predicate
    // holds, and stops exactly at 12345, where the event sets it.
    void waitUntilEndsWhenTheConditionHolds() {
        SimLoop loop;
        bool ready = false;
        loop.At(12'345, [&] { ready = true; });
        loop.WaitUntil([&] { return ready; });
        QCOMPARE(loop.ElapsedMs(), 12'345);
    }

    // Posted callbacks are due at the current time (0), so they run before the one at 10 ms;
    // callbacks due at the same time run in the order they were posted.
    void eventsRunInTimeOrderThenPostingOrder() {
        SimLoop loop;
        QStringList order;
        loop.At(10, [&] { order << "b"; });
        loop.Post([&] { order << "a1"; });
        loop.Post([&] { order << "a2"; });
        loop.Advance(20);
        QCOMPARE(order, (QStringList{"a1", "a2", "b"}));
    }

    // A condition that never holds ends in LoopGuardError instead of an endless wait, and the
    // clock has not passed the 60 s guard.
    void guardFailsAWaitThatNeverEnds() {
        SimLoop loop;
        loop.SetGuard(60'000);
        QVERIFY_THROWS_EXCEPTION(LoopGuardError, loop.WaitUntil([] { return false; }));
        QVERIFY(loop.ElapsedMs() <= 60'000);
    }

    // Zero-length waits never move time forward, and the guard still ends the spin with
    // LoopGuardError.
    void guardFailsASpinWithoutTime() {
        SimLoop loop;
        QVERIFY_THROWS_EXCEPTION(LoopGuardError, [&] {
            for (;;)
                loop.WaitForEvents(0);
        }());
    }
};

QTEST_GUILESS_MAIN(SimLoopTest)
#include "tst_sim_loop.moc"
