// Clock: the wall clock for what the operator reads and a steady clock for elapsed time.
#pragma once

#include <QDateTime>

/// The time source of every wait and display; abstract so tests can run on simulated time.
class Clock {
public:
    virtual ~Clock() = default;

    /// Local date and time, for the clock line and log stamps.
    virtual QDateTime Now() const = 0;

    /// Milliseconds on a clock that never jumps: not at midnight, not when the wall clock is set.
    virtual qint64 SteadyMs() const = 0;

    /// Whole seconds on the steady clock. Elapsed time is the difference of two readings, so a
    /// wait of "2 seconds" ends when the second counter has moved on twice, as the scale expects.
    qint64 Seconds() const { return SteadyMs() / 1000; }

    /// Milliseconds until the steady second counter moves on.
    int MsToNextSecond() const { return static_cast<int>(1000 - SteadyMs() % 1000); }
};

/// Formats a duration or a time of day as "hh:nn:ss"; durations wrap after 24 hours.
QString FormatHms(qint64 seconds);
