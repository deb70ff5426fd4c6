// CentralStore: the line's PostgreSQL database that gathers every station's job records, and the
// forwarder that sends a station's records there.
#pragma once

#include "JobFields.h"

#include <QObject>
#include <QThread>
#include <QTimer>

class JobStore;

/// One connection to the central database, named by a postgresql:// URL. The password comes from
/// the URL given on the command line, PGPASSWORD or ~/.pgpass (libpq reads both), never from
/// the settings file.
class CentralStore {
public:
    explicit CentralStore(const QString& url);
    ~CentralStore();
    CentralStore(const CentralStore&) = delete;
    CentralStore& operator=(const CentralStore&) = delete;

    /// False with the reason in Error() when the URL cannot be read or the server not reached.
    bool Connect();
    QString Error() const { return m_error; }
    /// Creates or migrates the central schema.
    bool Init();
    /// Stores `jobs` (upserts on the id, so sending one twice changes nothing) in one
    /// transaction; false when any of them did not reach the database.
    bool Send(const QString& stationId, const QList<struct PendingJob>& jobs);
    QList<JobRecord> Query(const JobFilter& filter, int limit = -1) const;
    /// The station each record came from, by id (for the history's --central view).
    int Count() const;

private:
    QString m_url, m_connection, m_error;
};

/// Sends the records the central database has not acknowledged, oldest first, whenever a job
/// ends and again after a back-off while the server cannot be reached.
class CentralForwarder : public QObject {
    Q_OBJECT
public:
    static constexpr int kFirstBackOffMs = 1000;
    static constexpr int kLongestBackOffMs = 60000;
    static constexpr int kBatch = 500;

    CentralForwarder(JobStore& store, const QString& url, QObject* parent = nullptr);
    ~CentralForwarder() override;

    /// Sends what is pending now; false when something stays pending (the server is away).
    bool ForwardNow();
    /// Sends now and keeps trying with back-off until nothing is pending.
    void Start();
    /// A job ended: sends soon, unless a retry is already waiting for the server.
    void Wake();
    int BackOffMs() const { return m_backOffMs; }
    QString LastError() const { return m_lastError; }

signals:
    void Forwarded(int count);
    /// The server could not take records (the first failure after a success): they wait here.
    void Unreachable(const QString& why);

private:
    void Attempt();

    JobStore& m_store;
    QString m_url;
    std::unique_ptr<CentralStore> m_central;
    QTimer m_retry;
    int m_backOffMs = kFirstBackOffMs;
    QString m_lastError;
    bool m_failing = false;
};

/// The forwarder on a thread of its own, for the window: a server that does not answer holds
/// that thread for the connect time-out, never the event loop.
class CentralForwarderThread : public QThread {
    Q_OBJECT
public:
    /// Forwards `store`'s records (the same file, through the thread's own connection) and wakes
    /// whenever `store` ends a job; start() begins.
    CentralForwarderThread(JobStore& store, const QString& url, QObject* parent = nullptr);
    ~CentralForwarderThread() override;

    /// Stops the retries and waits for the thread: a send in progress ends at its batch, a
    /// connect in progress at the connect time-out.
    void Stop();

signals:
    void Forwarded(int count);
    void Unreachable(const QString& why);
    /// Carries a job's end over to the thread.
    void Wake();

protected:
    void run() override;

private:
    QString m_path, m_url;
};
