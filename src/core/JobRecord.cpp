// JobRecord: checksums, the station's fields and the trace's begin and end.
#include "JobRecord.h"

#include "Sha256.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSysInfo>
#include <QUuid>

namespace {
// Qt's toHex gives lower-case digits, two per byte, so the 32-byte digest becomes a 64-character
// string.
QString Hex(const std::array<uint8_t, 32>& digest) {
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest.data()), int(digest.size())).toHex());
}
} // namespace

QString Sha256Hex(const QByteArray& bytes) {
    Sha256 h;
    h.Add(bytes.constData(), size_t(bytes.size()));
    return Hex(h.Finish());
}

// The file is read in 65536-byte chunks (1 << 16), so a large file is never held whole. The result
// is empty if the file cannot be opened or a read fails partway, so a partial digest is never
// returned.
QString FileSha256Hex(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    Sha256 h;
    QByteArray chunk(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(chunk.data(), chunk.size());
        if (n < 0)
            return {};
        // A read of 0 bytes is the end of the file. An empty file therefore gives the digest of no
        // bytes, not an empty string.
        if (n == 0)
            break;
        h.Add(chunk.constData(), size_t(n));
    }
    return Hex(h.Finish());
}

// Index 1 is KD20 and index 2 is KD30. Every other index, including 0 and negative ones, falls to
// TX300.
QString ModelName(int modelIndex) {
    switch (modelIndex) {
    case 1:
        return QStringLiteral("KD20");
    case 2:
        return QStringLiteral("KD30");
    default:
        return QStringLiteral("TX300");
    }
}

JobRecord NewJobRecord(const QString& operation, const QString& transport, const QString& model) {
    JobRecord r;
    r.id = QUuid::createUuid().toString(QUuid::WithoutBraces);
    r.started = QDateTime::currentDateTimeUtc();
    r.program = QCoreApplication::applicationName();
    r.version = QCoreApplication::applicationVersion();
    r.host = QSysInfo::machineHostName();
    // USER is tried first and LOGNAME is its fallback. The home directory's name is used only when
    // both are unset or empty.
    r.user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    if (r.user.isEmpty()) // services and containers often run without either
        r.user = QDir::home().dirName();
    r.operation = operation;
    r.transport = transport;
    r.model = model;
    // The record starts as interrupted, so the row a recorder stores at Begin keeps that result if
    // End never comes.
    r.result = JobResults::Interrupted;
    return r;
}

void SetJobFile(JobRecord& record, const QString& path) {
    const QFileInfo info(path);
    record.fileName = info.fileName();
    record.filePath = info.absoluteFilePath();
    // A path that does not exist gets -1, the same value as the field's default.
    record.fileSize = info.exists() ? info.size() : -1;
}

// A trace destroyed while still running is ended as failed, with 0 bytes, 0 ms and no failure
// class. With 0 ms, End takes the rate's time from the wall times.
JobTrace::~JobTrace() {
    if (m_running)
        End(JobResults::Failed, 0, 0, {}, QStringLiteral("the transfer ended without a result"));
}

// A start time already set (as NewJobRecord sets it) is kept. The result is forced back to
// interrupted whatever the caller passed. A null recorder still keeps the record in the trace, but
// nothing is stored.
void JobTrace::Begin(JobRecorder* recorder, JobRecord record) {
    m_recorder = recorder;
    m_record = std::move(record);
    if (m_record.started.isNull())
        m_record.started = QDateTime::currentDateTimeUtc();
    m_record.result = JobResults::Interrupted;
    m_running = true;
    if (m_recorder)
        m_recorder->Begin(m_record);
}

void JobTrace::End(const QString& result, qint64 bytes, qint64 ms, const QString& failureClass,
                   const QString& cause) {
    // This guard makes End take effect once. A second call, or the destructor after an End,
    // changes nothing.
    if (!m_running)
        return;
    m_running = false;
    m_record.ended = QDateTime::currentDateTimeUtc();
    // The wall-clock duration is taken from the two UTC times; for example 2500 ms between them
    // gives 2.5 seconds.
    m_record.seconds = double(m_record.started.msecsTo(m_record.ended)) / 1000.0;
    m_record.result = result;
    m_record.bytes = bytes;
    // The rate prefers the caller's steady milliseconds and uses the wall seconds only when `ms`
    // is 0 or less. For example, 1048576 bytes in 4000 ms gives 262144 bytes per second. The rate
    // is 0 when either value is 0, so nothing divides by zero.
    const double s = ms > 0 ? double(ms) / 1000.0 : m_record.seconds;
    m_record.bytesPerSecond = bytes > 0 && s > 0 ? double(bytes) / s : 0;
    m_record.failureClass = failureClass;
    m_record.cause = cause;
    if (m_recorder)
        m_recorder->End(m_record);
}
