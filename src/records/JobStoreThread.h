// JobStoreThread: the station's job store on a thread of its own, for a command-line run: the
// store opens while the command loads its file, and a transfer's last write is made while the
// command winds up, so that the records add little to a transfer's time.
#pragma once

#include "core/JobRecord.h"

#include <QStringList>

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

class JobStore;

/// Every record goes to one JobStore that lives on the thread: Qt's SQL connections belong to the
/// thread that opened them. Writes are done in the order they were handed over.
class JobStoreThread : public JobRecorder {
public:
    /// Opens the store at `path` (empty: the station's) on the new thread at once.
    explicit JobStoreThread(const QString& path = {});
    /// Finishes every write handed over, then closes the store.
    ~JobStoreThread() override;
    JobStoreThread(const JobStoreThread&) = delete;
    JobStoreThread& operator=(const JobStoreThread&) = delete;

    /// Returns once the row is stored.
    void Begin(const JobRecord& record) override;
    /// Returns at once; Finish() and the destructor wait for it.
    void End(const JobRecord& record) override;

    /// Runs `work` with the store, on its thread, and waits for it.
    void Run(const std::function<void(JobStore& store)>& work);
    /// Waits until every write handed over is done.
    void Finish();
    /// What the store has told since the last call (that it cannot take records, where they go
    /// instead), for the caller to show.
    QStringList TakeTrouble();

private:
    void Post(std::function<void(JobStore& store)> work);
    void Loop(const QString& path);

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<std::function<void(JobStore& store)>> m_queue;
    QStringList m_trouble;
    bool m_stopping = false;
    std::thread m_thread;
};
