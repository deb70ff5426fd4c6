// Throughput: how much a finished transfer moved and how fast, in one line for the session log,
// flashkit-cli and the special mode's slots alike.
#pragma once

#include <QString>
#include <QtGlobal>

class SessionLog;

/// What a transfer moved between its first and its last confirmed byte.
struct Throughput {
    qint64 bytes = 0;
    qint64 ms = 0; ///< steady-clock milliseconds
    bool Measured() const { return bytes > 0; }
    double Seconds() const { return double(ms) / 1000.0; }
    /// Bytes per second; a transfer shorter than a millisecond counts as one.
    qint64 BytesPerSecond() const { return bytes * 1000 / qMax<qint64>(1, ms); }
};

/// "65536 bytes in 12.345 s, 5308 bytes/s".
QString ThroughputText(const Throughput& t);

/// Writes "<what>: <ThroughputText>" to the session log under the kind "throughput"; `what`
/// names the transfer ("program /home/op/LOGO.BIN", "slot 3 10.10.10.243 tx300.hex").
void LogThroughput(SessionLog& log, const QString& what, const Throughput& t);
