// QtFibers: fibers on stacks of their own, resumed by Qt's event loop whenever something happened.
#pragma once

#include "../Fibers.h"
#include "QtEventLoop.h"

#include <QObject>
#include <QTimer>

#include <memory>
#include <vector>

class QtFiber;

/// Fibers on the thread that owns it, without threads: each runs on a stack of its own, and a
/// wait in it switches back to the event loop. After every event the loop handles (and at the
/// earliest deadline a fiber waits for) every waiting fiber gets one look, which is exactly what
/// a wait in QtEventLoop would have given it. A wait made outside every fiber still nests, as in
/// QtEventLoop. Fibers must not be destroyed while they run: the scheduler outlives them.
class QtFibers : public QObject, public Fibers {
public:
    QtFibers();
    ~QtFibers() override;
    QtFibers(const QtFibers&) = delete;
    QtFibers& operator=(const QtFibers&) = delete;

    Fiber& Create() override;
    /// True when no fiber that was started is still running.
    bool AllFinished() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    friend class QtFiber;
    void Round();
    void Plan();
    void Resume(QtFiber& fiber);
    /// From inside `fiber`: back to the event loop until the next round (or `deadlineMs`).
    void Suspend(QtFiber& fiber, qint64 deadlineMs);

    std::vector<std::unique_ptr<QtFiber>> m_fibers;
    QtFiber* m_current = nullptr;
    QTimer m_round;    // a round as soon as the loop is free
    QTimer m_deadline; // a round when the earliest wait is due
    QElapsedTimer m_clock;
    bool m_inRound = false;
    // The event loop's own context while a fiber runs (a ucontext_t, kept opaque here).
    std::unique_ptr<struct QtFibersMain> m_main;
};
