// ProgressDisplays: the progress window and the transfer progress display, and the arithmetic of
// their once-a-tick refresh.
#pragma once

#include "AppState.h"

#include <QString>

class Clock;
class Timer;

/// The small progress window shown during long file operations.
class ProgressWindow {
public:
    virtual ~ProgressWindow() = default;
    virtual void SetMaximum(int max) = 0;
    virtual int Maximum() const = 0;
    virtual void SetValue(int value) = 0;
    virtual int Value() const = 0;
    virtual void SetCaption(const QString& caption) = 0;
    virtual QString Caption() const = 0;
    virtual void Show() = 0;
    virtual void Hide() = 0;
    virtual bool IsShown() const = 0;
};

/// A progress window that only keeps what it is told: for front ends without windows, and tests.
class MemoryProgressWindow : public ProgressWindow {
public:
    void SetMaximum(int max) override { maximum = max; }
    int Maximum() const override { return maximum; }
    void SetValue(int v) override { value = v; }
    int Value() const override { return value; }
    void SetCaption(const QString& c) override { caption = c; }
    QString Caption() const override { return caption; }
    void Show() override { shown = true; }
    void Hide() override { shown = false; }
    bool IsShown() const override { return shown; }
    int maximum = 0, value = 0;
    QString caption = QStringLiteral("   ");
    bool shown = false;
};

/// The fields of a transfer's progress dialog that the once-a-second display writes.
class TransferProgressView {
public:
    virtual ~TransferProgressView() = default;
    virtual int BarMaximum() const = 0;
    virtual void SetBarValue(int value) = 0;
    virtual void SetRemain(const QString& text) = 0;
    virtual void SetUsed(const QString& text) = 0;
    virtual void SetAmount(const QString& text) = 0;
};

/// One tick of the transfer progress display (Timer3). `dataLength` is the buffer's DataLength.
void TransferProgressTick(const AppState& app, int dataLength, const Clock& clock,
                          TransferProgressView* view, Timer& timer3);

/// The transfer progress display's last word on a transfer the scale confirmed: the bar full, the
/// amount field at the total, the time used, nothing remaining. Stops Timer3 first, so that no
/// later tick can take it back while the completion box is open.
void TransferProgressEnd(const AppState& app, int dataLength, const Clock& clock,
                         TransferProgressView* view, Timer& timer3);

/// One tick of the progress window (Timer5): bar value and a caption such as "42%".
void ProgressWindowTick(const AppState& app, ProgressWindow& window);
