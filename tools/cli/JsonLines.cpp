// JsonLines: writing the lines.
#include "JsonLines.h"

#include <QJsonDocument>

#include <cstdio>

namespace JsonLines {

namespace {
// Stays false until Enable is called, so every Emit before then returns without writing anything
// to standard output.
bool g_enabled = false;
} // namespace

void Enable() {
    g_enabled = true;
}

bool Enabled() {
    return g_enabled;
}

// The object arrives by value, so adding "event" changes only this copy; an "event" key already in
// the object is replaced by the event name.
void Emit(const QString& event, QJsonObject object) {
    if (!g_enabled)
        return;
    object.insert(QStringLiteral("event"), event);
    const QByteArray line = QJsonDocument(object).toJson(QJsonDocument::Compact);
    // Compact JSON carries no newline, so one is added to keep one object per line, and the flush
    // lets a script reading the pipe see each line at once.
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void EmitCompleted(const Throughput& t) {
    Emit(QStringLiteral("result"),
         {{QStringLiteral("ok"), true},
          {QStringLiteral("exit"), 0},
          {QStringLiteral("bytes"), double(t.bytes)},
          {QStringLiteral("seconds"), t.Seconds()},
          {QStringLiteral("bytes_per_second"), double(t.BytesPerSecond())}});
}

void EmitFailed(int exitStatus, const QString& reason, const QString& cause) {
    QJsonObject o{{QStringLiteral("ok"), false},
                  {QStringLiteral("exit"), exitStatus},
                  {QStringLiteral("reason"), reason}};
    // An empty cause is left out rather than written as an empty string.
    if (!cause.isEmpty())
        o.insert(QStringLiteral("cause"), cause);
    Emit(QStringLiteral("result"), o);
}

} // namespace JsonLines
