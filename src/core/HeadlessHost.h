// HeadlessHost: the main window for front ends without one (command line, benchmarks).
#pragma once

#include "MainHost.h"

#include <functional>
#include <memory>

class EventLoop;

/// A main window without widgets: its timers run as the real window's do, its status line goes
/// to `OnStatus`, commands and the progress window keep their state and show nothing.
class HeadlessHost : public MainHost {
public:
    explicit HeadlessHost(EventLoop& loop);
    ~HeadlessHost() override;

    std::function<void(const QString&)> OnStatus;

    void SetStatus(const QString& text) override;
    QString Status() const override { return m_status; }
    void SetConnectionLine(const QString& text) override { m_connection = text; }
    QString ConnectionLine() const override { return m_connection; }
    void SetCaption(const QString& caption) override { m_caption = caption; }
    QString Caption() const override { return m_caption; }
    void SetCommandEnabled(const QString&, bool) override {}
    bool CommandEnabled(const QString&) const override { return true; }
    void SetCommandVisible(const QString&, bool) override {}
    void ShowConnected(bool) override {}
    void ShowMainWindow(bool) override {}
    void StartClock() override;
    void StopClock() override;
    Timer& Timer1() override { return *m_timer1; }
    Timer& Timer2() override { return *m_timer2; }
    Timer& Timer3() override { return *m_timer3; }
    Timer& Timer5() override { return *m_timer5; }
    ProgressWindow& Form1() override;
    void SetTransferProgressView(TransferProgressView* view) override { m_view = view; }

private:
    std::unique_ptr<Timer> m_timer1, m_timer2, m_timer3, m_timer5;
    std::unique_ptr<MemoryProgressWindow> m_bar;
    TransferProgressView* m_view = nullptr;
    QString m_status, m_connection, m_caption;
};
