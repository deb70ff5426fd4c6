// JobRecord: one transfer's record (which scale got which file, when, and how it ended), the
// recorder the transfers hand it to, and the trace a transfer keeps while it runs.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QtGlobal>

/// Everything kept about one transfer. Field names follow the store's columns.
struct JobRecord {
    QString id;               ///< random UUID without braces
    QDateTime started, ended; ///< UTC; `ended` is null while it runs (or after a crash)
    double seconds = 0;
    // The station.
    QString program, version, host, user;
    // What and how.
    QString model, transport, operation; ///< operation: program, read or special
    // The peer: a serial device with its line settings, or the scale's address (and slot, round).
    QString device, lineSettings, address;
    int slot = 0, round = 0;
    // The file, and the SHA-256 of the bytes that went out (for a read: of what was written).
    QString fileName, filePath;
    qint64 fileSize = -1;
    QString sha256;
    // Where it went: a flash range or the scale's remote name.
    QString flashStart, flashEnd, remoteName;
    qint64 bytes = 0;
    double bytesPerSecond = 0;
    QString result;       ///< ok, failed, cancelled or interrupted
    QString failureClass; ///< as flashkit-cli's exit statuses name them
    QString cause;        ///< what the operator was told
};

namespace JobResults {
inline const QString Ok = QStringLiteral("ok");
inline const QString Failed = QStringLiteral("failed");
inline const QString Cancelled = QStringLiteral("cancelled");
inline const QString Interrupted = QStringLiteral("interrupted");
} // namespace JobResults

/// The failure classes, by the names flashkit-cli's exit statuses go by.
namespace JobFailures {
inline const QString NoAnswer = QStringLiteral("no-answer");
inline const QString ScaleCancelled = QStringLiteral("scale-cancelled");
inline const QString NoEndConfirmation = QStringLiteral("no-end-confirmation");
inline const QString PortLost = QStringLiteral("port-lost");
inline const QString NetworkFailed = QStringLiteral("network-failed");
inline const QString ReceiveFile = QStringLiteral("receive-file");
inline const QString Stopped = QStringLiteral("stopped");
} // namespace JobFailures

/// Where the records go; abstract so core and the transports never link a database, and a test
/// can stand in. Begin stores a row that reads "interrupted" until End completes it.
class JobRecorder {
public:
    virtual ~JobRecorder() = default;
    virtual void Begin(const JobRecord& record) = 0;
    virtual void End(const JobRecord& record) = 0;
};

/// Lower-case hexadecimal SHA-256 of `bytes`.
QString Sha256Hex(const QByteArray& bytes);
/// The SHA-256 of a file's contents; empty when it cannot be read.
QString FileSha256Hex(const QString& path);
/// A new record with its id, start time and the station filled in.
JobRecord NewJobRecord(const QString& operation, const QString& transport, const QString& model);
/// "TX300", "KD20" or "KD30".
QString ModelName(int modelIndex);
/// The file fields (name, absolute path, size) of `path`.
void SetJobFile(JobRecord& record, const QString& path);

/// The record of the transfer in hand: begun when it starts, ended exactly once however it ends.
/// A trace that goes out of scope unended records a failure rather than leaving a running row.
class JobTrace {
public:
    JobTrace() = default;
    JobTrace(JobRecorder* recorder, JobRecord record) { Begin(recorder, std::move(record)); }
    ~JobTrace();
    JobTrace(const JobTrace&) = delete;
    JobTrace& operator=(const JobTrace&) = delete;

    void Begin(JobRecorder* recorder, JobRecord record);
    bool Running() const { return m_running; }
    JobRecord& Record() { return m_record; }
    /// Ends the record: `bytes` confirmed in `ms` steady milliseconds (0: from the wall times).
    void End(const QString& result, qint64 bytes, qint64 ms, const QString& failureClass = {},
             const QString& cause = {});

private:
    JobRecorder* m_recorder = nullptr;
    JobRecord m_record;
    bool m_running = false;
};
