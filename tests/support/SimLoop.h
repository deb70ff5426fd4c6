// SimLoop: simulated time for tests: one loop drives the clock, the timers, the yields and the
// fakes.
#pragma once

#include "platform/Clock.h"
#include "platform/EventLoop.h"

#include <QDateTime>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

/// Thrown when a wait has not ended within the guard's simulated time: the test fails instead of
/// hanging.
class LoopGuardError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SimTimer;

/// Simulated clock and event loop. Nothing here sleeps: a wait jumps straight to the next due
/// event, so a sixteen-retry time-out takes milliseconds and ends the same way every run.
class SimLoop : public Clock, public EventLoop {
public:
    explicit SimLoop(const QDateTime& wallStart = QDateTime(QDate(2026, 3, 2), QTime(9, 0, 0)));
    ~SimLoop() override;

    // Clock
    QDateTime Now() const override { return m_wallStart.addMSecs(m_nowMs); }
    qint64 SteadyMs() const override { return m_steadyBase + m_nowMs; }

    // EventLoop
    void Yield() override;
    void WaitForEvents(int timeoutMs) override;
    std::unique_ptr<Timer> CreateTimer(int intervalMs) override;

    /// Runs `fn` at the next yield or wait.
    void Post(std::function<void()> fn) { At(0, std::move(fn)); }
    /// Runs `fn` `delayMs` after now.
    void At(qint64 delayMs, std::function<void()> fn);
    /// Lets `ms` of simulated time pass, running everything that falls due.
    void Advance(qint64 ms);
    /// Runs what is due now, without moving time.
    void Flush() { RunDue(m_nowMs); }

    qint64 ElapsedMs() const { return m_nowMs; }
    /// How far one yield moves time.
    void SetYieldStep(int ms) { m_yieldStepMs = ms; }
    /// Waits may run for this much simulated time from now before the guard fails the test.
    void SetGuard(qint64 ms) { m_guardUntil = m_nowMs + ms; }
    /// Starts the steady clock at `ms`, so second boundaries fall where a test wants them.
    void SetSteadyBase(qint64 ms) { m_steadyBase = ms; }

private:
    friend class SimTimer;
    void RunDue(qint64 until);
    bool NextDue(qint64& when) const;
    void MoveTo(qint64 ms);

    QDateTime m_wallStart;
    qint64 m_nowMs = 0;
    qint64 m_steadyBase = 0;
    qint64 m_guardUntil = 3600 * 1000;
    int m_yieldStepMs = 1;
    qint64 m_sequence = 0;
    qint64 m_stalls = 0;
    std::multimap<std::pair<qint64, qint64>, std::function<void()>> m_events;
    std::vector<SimTimer*> m_timers;
};
