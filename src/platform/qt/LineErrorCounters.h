// LineErrorCounters: the driver's line-error counters and the line events their growth stands for.
#pragma once

#include <QList>
#include <QtGlobal>

#include <optional>

/// What the driver has counted on the receiving line: bytes with a framing or parity error,
/// bytes lost to a hardware overrun or a full driver buffer, and breaks.
struct LineErrorCounts {
    quint32 frame = 0;
    quint32 parity = 0;
    quint32 overrun = 0;
    quint32 brk = 0;
    quint32 bufOverrun = 0;
};

/// The line events (LineEvent codes) for the counters that grew from `before` to `now`: one per
/// counter however much it grew, in the order break, overrun, buffer overflow, parity, framing.
/// Framing comes last because it ends the program; what else happened is raised first. A
/// counter that went back (a driver that started counting again) raises nothing.
QList<int> LineEventsBetween(const LineErrorCounts& before, const LineErrorCounts& now);

/// The counters of the open serial device `fd` (Linux TIOCGICOUNT); nothing where the driver
/// keeps none, as for a pseudo-terminal.
std::optional<LineErrorCounts> ReadLineErrorCounts(int fd);
