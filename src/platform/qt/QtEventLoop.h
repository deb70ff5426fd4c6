// QtEventLoop: wall clock, event loop and timers on Qt's own event loop.
#pragma once

#include "../Clock.h"
#include "../EventLoop.h"

#include <QElapsedTimer>
#include <QTimer>

class QtClock : public Clock {
public:
    QtClock() { m_steady.start(); }
    QDateTime Now() const override { return QDateTime::currentDateTime(); }
    qint64 SteadyMs() const override { return m_steady.elapsed(); }

private:
    QElapsedTimer m_steady;
};

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    void Yield() override;
    void WaitForEvents(int timeoutMs) override;
    std::unique_ptr<Timer> CreateTimer(int intervalMs) override;

private:
    QTimer m_wake; // ends a blocking wait at its deadline
};
