// HeadlessHost: timers and lines of a main window that is not there.
#include "HeadlessHost.h"

#include "Shell.h"
#include "platform/EventLoop.h"

// Keeps the maximum, value, caption and shown flag in memory and draws nothing, so callers can set
// and read back progress with no window.
class HeadlessHost::Bar : public ProgressWindow {
public:
    void SetMaximum(int max) override { m_max = max; }
    int Maximum() const override { return m_max; }
    void SetValue(int value) override { m_value = value; }
    int Value() const override { return m_value; }
    void SetCaption(const QString& caption) override { m_caption = caption; }
    QString Caption() const override { return m_caption; }
    void Show() override { m_shown = true; }
    void Hide() override { m_shown = false; }
    bool IsShown() const override { return m_shown; }

private:
    int m_max = 100, m_value = 0;
    QString m_caption = QStringLiteral("   ");
    bool m_shown = false;
};

// Timer2's tick puts the status back to the bare prefix and turns itself off, so a message set
// together with its Restart lasts one interval.
HeadlessHost::HeadlessHost(EventLoop& loop)
    : m_timer1(loop.CreateTimer(250)), m_timer2(loop.CreateTimer(3000)),
      m_timer3(loop.CreateTimer(1000)), m_timer5(loop.CreateTimer(150)),
      m_bar(std::make_unique<Bar>()) {
    m_timer2->OnTick = [this] {
        m_status = kStatusPrefix;
        m_timer2->SetEnabled(false);
    };
}

HeadlessHost::~HeadlessHost() = default;

void HeadlessHost::SetStatus(const QString& text) {
    // OnStatus fires only when the text changes, while m_status takes the text every time.
    if (text != m_status && OnStatus)
        OnStatus(text);
    m_status = text;
}

void HeadlessHost::StartClock() { m_timer1->SetEnabled(true); }
void HeadlessHost::StopClock() { m_timer1->SetEnabled(false); }
ProgressWindow& HeadlessHost::Form1() { return *m_bar; }
