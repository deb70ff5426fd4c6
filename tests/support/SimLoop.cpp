// SimLoop: the event queue and timers of simulated time.
#include "SimLoop.h"

#include <algorithm>

// Timers add themselves to the loop's list on construction and remove themselves on destruction.
class SimTimer : public Timer {
public:
    SimTimer(SimLoop& loop, int intervalMs) : m_loop(loop), m_interval(intervalMs) {
        m_loop.m_timers.push_back(this);
    }
    ~SimTimer() override {
        auto& timers = m_loop.m_timers;
        timers.erase(std::remove(timers.begin(), timers.end(), this), timers.end());
    }
    // A new interval reschedules from now only while the timer is enabled.
    void SetInterval(int ms) override {
        m_interval = ms;
        if (m_enabled)
            m_due = m_loop.m_nowMs + m_interval;
    }
    int Interval() const override { return m_interval; }
    void SetEnabled(bool on) override {
        // Only an off-to-on change sets a due time, at least 1 ms ahead, so a zero interval cannot
        // fire at one instant for ever.
        if (on && !m_enabled)
            m_due = m_loop.m_nowMs + qMax(1, m_interval);
        m_enabled = on;
    }
    bool Enabled() const override { return m_enabled; }

    SimLoop& m_loop;
    int m_interval;
    bool m_enabled = false;
    qint64 m_due = 0;
};

SimLoop::SimLoop(const QDateTime& wallStart) : m_wallStart(wallStart) {}

SimLoop::~SimLoop() = default;

std::unique_ptr<Timer> SimLoop::CreateTimer(int intervalMs) {
    return std::make_unique<SimTimer>(*this, intervalMs);
}

void SimLoop::At(qint64 delayMs, std::function<void()> fn) {
    // Keys pair the due time with a running sequence, so events due at the same ms run in posting
    // order; negative delays count as 0.
    m_events.emplace(std::make_pair(m_nowMs + qMax<qint64>(0, delayMs), m_sequence++),
                     std::move(fn));
}

bool SimLoop::NextDue(qint64& when) const {
    bool any = false;
    if (!m_events.empty()) {
        when = m_events.begin()->first.first;
        any = true;
    }
    for (const SimTimer* t : m_timers)
        if (t->m_enabled && (!any || t->m_due < when)) {
            when = t->m_due;
            any = true;
        }
    return any;
}

void SimLoop::MoveTo(qint64 ms) {
    if (ms > m_guardUntil)
        throw LoopGuardError("a wait did not end within the simulated time the test allows");
    // A loop that waits with no time passing and nothing due would spin for ever.
    if (ms <= m_nowMs) {
        if (++m_stalls > 5'000'000)
            throw LoopGuardError("a wait spins without letting simulated time pass");
    } else {
        m_stalls = 0;
    }
    m_nowMs = qMax(m_nowMs, ms);
}

void SimLoop::RunDue(qint64 until) {
    qint64 when = 0;
    while (NextDue(when) && when <= until) {
        MoveTo(when);
        // One item runs per pass and NextDue is asked again, since the item may queue events or
        // change timers.
        if (!m_events.empty() && m_events.begin()->first.first == when) {
            auto node = m_events.extract(m_events.begin());
            node.mapped()();
            continue;
        }
        for (SimTimer* t : m_timers)
            if (t->m_enabled && t->m_due == when) {
                // Rescheduling before the tick lets the tick change the interval or disable the
                // timer.
                t->m_due = when + qMax(1, t->m_interval);
                if (t->OnTick)
                    t->OnTick();
                break; // the tick may have changed the timer list
            }
    }
    // Time moves on to until even when nothing fell due.
    MoveTo(until);
}

void SimLoop::Yield() {
    RunDue(m_nowMs + m_yieldStepMs);
}

void SimLoop::WaitForEvents(int timeoutMs) {
    qint64 when = 0;
    const qint64 deadline = m_nowMs + qMax(0, timeoutMs);
    // If anything falls due within the timeout, what is due at that moment runs and the wait
    // returns early; otherwise time jumps to the deadline.
    if (NextDue(when) && when <= deadline) {
        // Handle everything due at that moment, then return to the waiter.
        RunDue(qMax(when, m_nowMs));
        return;
    }
    MoveTo(deadline);
}

void SimLoop::Advance(qint64 ms) {
    RunDue(m_nowMs + ms);
}
