// Timer: a repeating timer with the program's own start rule.
#pragma once

#include <functional>

/// A repeating timer whose ticks arrive on the user-interface thread; abstract so tests can tick it
/// in simulated time. Enabling a timer that already runs does not restart its wait; disabling it
/// and enabling it again does.
class Timer {
public:
    virtual ~Timer() = default;

    virtual void SetInterval(int ms) = 0;
    virtual int Interval() const = 0;
    virtual void SetEnabled(bool on) = 0;
    virtual bool Enabled() const = 0;

    /// Stops and starts: begins a fresh wait of one interval.
    void Restart() {
        SetEnabled(false);
        SetEnabled(true);
    }

    std::function<void()> OnTick;
};
