// JobStore: the station's job records in SQLite, written by the window and any number of CLI
// processes at once, with a side file for the records a broken database could not take.
#pragma once

#include "JobFields.h"
#include "core/JobRecord.h"

#include <QObject>
#include <QSqlDatabase>

#include <functional>
#include <map>
#include <memory>

class QSqlQuery;

/// A record with the revision the store holds of it: the forwarder acknowledges that revision.
struct PendingJob {
    JobRecord record;
    qint64 revision = 0;
};

/// The records on this station, first place every record is written. A transfer never waits on a
/// broken store: the record goes to the side file and the operator is told once.
class JobStore : public QObject, public JobRecorder {
    Q_OBJECT
public:
    static constexpr int kSchemaVersion = 1;
    /// How long a write waits for another writer, each of its tries.
    static constexpr int kBusyTimeoutMs = 1000;

    /// `path`: the database file; empty: jobs.sqlite in StateFolder().
    explicit JobStore(const QString& path = {}, int busyTimeoutMs = kBusyTimeoutMs,
                      QObject* parent = nullptr);
    ~JobStore() override;

    /// $XDG_STATE_HOME/flashkit, or ~/.local/state/flashkit.
    static QString StateFolder();
    QString Path() const { return m_path; }
    /// Where records go while the database cannot take them (one JSON object a line).
    QString SideFilePath() const;
    bool IsOpen() const { return m_open; }
    /// This station's id, made once with the database.
    QString StationId() const { return m_stationId; }

    void Begin(const JobRecord& record) override;
    void End(const JobRecord& record) override;

    /// Moves the side file's records into the database; false when it cannot yet.
    bool ImportSideFile();

    /// Newest first, `limit` from `offset`.
    QList<JobRecord> Query(const JobFilter& filter, int offset = 0, int limit = -1) const;
    int Count(const JobFilter& filter) const;
    JobRecord Find(const QString& id) const;

    /// Records the central database has not acknowledged at their present revision, oldest first.
    QList<PendingJob> Pending(int limit) const;
    void MarkForwarded(const QList<PendingJob>& jobs);
    int PendingCount() const;
    /// Changes whenever another connection (another process) commits to the database.
    qint64 DataVersion() const;

    /// Told once per store when records start going to the side file.
    std::function<void(const QString& text)> OnTrouble;

signals:
    /// A job's record was completed (by this process).
    void JobEnded(const QString& id);

private:
    bool Open();
    bool Migrate();
    /// `sql` prepared on this connection, kept for the next use; null when it cannot be.
    QSqlQuery* Prepared(const QString& sql);
    bool Write(const QString& sql, const JobRecord& record, int* rowsAffected = nullptr);
    void ToSideFile(const QString& kind, const JobRecord& record, const QString& why);

    QString m_path;
    QString m_connection;
    int m_busyTimeoutMs;
    QString m_stationId;
    bool m_open = false;
    bool m_told = false;
    std::map<QString, std::unique_ptr<QSqlQuery>> m_prepared;
};
