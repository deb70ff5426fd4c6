// FakeHost: the main window as the operations see it, on simulated time, keeping a record.
#pragma once

#include "SimLoop.h"
#include "core/MainHost.h"
#include "core/Texts.h"

#include <QMap>
#include <QStringList>

using FakeProgressWindow = MemoryProgressWindow;

/// MainHost without widgets: lines, commands and timers as plain values; `statuses` records every
/// status-line text in order. Timer2 clears the status line as the real window's does.
class FakeHost : public MainHost {
public:
    // The four timers are created with intervals of 250, 3000, 1000 and 150, and the host owns
    // them through unique_ptr.
    explicit FakeHost(SimLoop& loop)
        : timer1(loop.CreateTimer(250)), timer2(loop.CreateTimer(3000)),
          timer3(loop.CreateTimer(1000)), timer5(loop.CreateTimer(150)) {
        // Timer2 acts as a one-shot: on its first tick it resets the status line to the bare
        // prefix and disables itself, so a status text lasts one interval after the timer is
        // enabled.
        timer2->OnTick = [this] {
            SetStatus(kStatusPrefix);
            timer2->SetEnabled(false);
        };
    }

    // Every text is appended to statuses as well as stored, so tests can see texts that a later
    // call or Timer2 has already overwritten.
    void SetStatus(const QString& text) override {
        status = text;
        statuses << text;
    }
    QString Status() const override { return status; }
    void SetConnectionLine(const QString& text) override { connection = text; }
    QString ConnectionLine() const override { return connection; }
    void SetCaption(const QString& c) override { caption = c; }
    QString Caption() const override { return caption; }
    void SetCommandEnabled(const QString& name, bool on) override { enabled[name] = on; }
    // A command that was never set reads as disabled.
    bool CommandEnabled(const QString& name) const override { return enabled.value(name, false); }
    void SetCommandVisible(const QString& name, bool on) override { visible[name] = on; }
    void ShowConnected(bool on) override { connected = on; }
    void ShowMainWindow(bool on) override { mainShown = on; }
    void StartClock() override { clockRunning = true; }
    void StopClock() override { clockRunning = false; }
    Timer& Timer1() override { return *timer1; }
    Timer& Timer2() override { return *timer2; }
    Timer& Timer3() override { return *timer3; }
    Timer& Timer5() override { return *timer5; }
    ProgressWindow& Form1() override { return form1; }
    // The view is only stored, not owned; the caller keeps it alive.
    void SetTransferProgressView(TransferProgressView* v) override { view = v; }

    QString status, connection, caption;
    QStringList statuses;
    QMap<QString, bool> enabled, visible;
    // mainShown starts true, so the window counts as visible until an operation hides it.
    bool connected = false, mainShown = true, clockRunning = false;
    std::unique_ptr<Timer> timer1, timer2, timer3, timer5;
    FakeProgressWindow form1;
    TransferProgressView* view = nullptr;
};
