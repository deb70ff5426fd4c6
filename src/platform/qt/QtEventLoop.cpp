// QtEventLoop: yields and blocking waits on Qt's event dispatcher.
#include "QtEventLoop.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QEventLoop>

namespace {

class QtTimer : public Timer {
public:
    explicit QtTimer(int intervalMs) {
        m_timer.setInterval(intervalMs);
        QObject::connect(&m_timer, &QTimer::timeout, [this] {
            if (OnTick)
                OnTick();
        });
    }
    void SetInterval(int ms) override { m_timer.setInterval(ms); }
    int Interval() const override { return m_timer.interval(); }
    void SetEnabled(bool on) override {
        if (on && !m_timer.isActive())
            m_timer.start();
        else if (!on)
            m_timer.stop();
    }
    bool Enabled() const override { return m_timer.isActive(); }

private:
    QTimer m_timer;
};

} // namespace

QtEventLoop::QtEventLoop() {
    m_wake.setSingleShot(true);
    QObject::connect(&m_wake, &QTimer::timeout, [] {});
}

void QtEventLoop::Yield() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void QtEventLoop::WaitForEvents(int timeoutMs) {
    QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance();
    if (!dispatcher)
        return;
    // What is already pending counts as the awaited event: handle it and go back to the waiter
    // at once, which then sees its effect (a reply recorded by a queued receive event, say).
    if (dispatcher->processEvents(QEventLoop::AllEvents))
        return;
    m_wake.start(qMax(0, timeoutMs));
    dispatcher->processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
    m_wake.stop();
}

std::unique_ptr<Timer> QtEventLoop::CreateTimer(int intervalMs) {
    return std::make_unique<QtTimer>(intervalMs);
}
