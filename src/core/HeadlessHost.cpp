// HeadlessHost: timers and lines of a main window that is not there.
#include "HeadlessHost.h"

#include "Texts.h"
#include "platform/EventLoop.h"

// Timer2 acts as a one-shot that clears the status line. It writes m_status directly, so OnStatus
// does not hear about the clear.
HeadlessHost::HeadlessHost(EventLoop& loop)
    : m_timer1(loop.CreateTimer(250)), m_timer2(loop.CreateTimer(3000)),
      m_timer3(loop.CreateTimer(1000)), m_timer5(loop.CreateTimer(150)),
      m_bar(std::make_unique<MemoryProgressWindow>()) {
    m_timer2->OnTick = [this] {
        m_status = kStatusPrefix;
        m_timer2->SetEnabled(false);
    };
}

HeadlessHost::~HeadlessHost() = default;

// OnStatus fires only when the text changes. m_status is always stored, even when no callback is
// set.
void HeadlessHost::SetStatus(const QString& text) {
    if (text != m_status && OnStatus)
        OnStatus(text);
    m_status = text;
}

void HeadlessHost::StartClock() {
    m_timer1->SetEnabled(true);
}
void HeadlessHost::StopClock() {
    m_timer1->SetEnabled(false);
}
ProgressWindow& HeadlessHost::Form1() {
    return *m_bar;
}
