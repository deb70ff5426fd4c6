// Throughput: the text of the throughput line.
#include "Throughput.h"

#include "platform/SessionLog.h"

// Seconds show with three decimals, so 12345 ms gives 12.345; a 0 ms transfer counts as 1 ms.
QString ThroughputText(const Throughput& t) {
    return QStringLiteral("%1 bytes in %2 s, %3 bytes/s")
        .arg(t.bytes)
        .arg(t.Seconds(), 0, 'f', 3)
        .arg(t.BytesPerSecond());
}

void LogThroughput(SessionLog& log, const QString& what, const Throughput& t) {
    log.Write(QStringLiteral("throughput"), what + QStringLiteral(": ") + ThroughputText(t));
}
