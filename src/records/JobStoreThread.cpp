// JobStoreThread: the queue of store work, and the thread that does it.
#include "JobStoreThread.h"

#include "JobStore.h"

#include <future>
#include <pthread.h>
#include <signal.h>
#include <utility>

JobStoreThread::JobStoreThread(const QString& path) {
    // The stop signals are the command's: a thread started with them blocked never takes one, so
    // the command's own handling (and its thread) always gets them.
    sigset_t stops, before;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
        sigaddset(&stops, signal);
    pthread_sigmask(SIG_BLOCK, &stops, &before);
    m_thread = std::thread([this, path] { Loop(path); });
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
}

JobStoreThread::~JobStoreThread() {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

void JobStoreThread::Loop(const QString& path) {
    JobStore store(path);
    store.OnTrouble = [this](const QString& text) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_trouble << text;
    };
    for (;;) {
        std::function<void(JobStore&)> work;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            m_wake.wait(lock, [this] { return m_stopping || !m_queue.empty(); });
            // Stopping still does what was handed over first.
            if (m_queue.empty())
                return;
            work = std::move(m_queue.front());
            m_queue.pop_front();
        }
        work(store);
    }
}

void JobStoreThread::Post(std::function<void(JobStore&)> work) {
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_queue.push_back(std::move(work));
    }
    m_wake.notify_all();
}

void JobStoreThread::Run(const std::function<void(JobStore&)>& work) {
    std::promise<void> done;
    Post([&work, &done](JobStore& store) {
        work(store);
        done.set_value();
    });
    done.get_future().wait();
}

void JobStoreThread::Finish() {
    Run([](JobStore&) {});
}

void JobStoreThread::Begin(const JobRecord& record) {
    Run([&record](JobStore& store) { store.Begin(record); });
}

void JobStoreThread::End(const JobRecord& record) {
    Post([record](JobStore& store) { store.End(record); });
}

QStringList JobStoreThread::TakeTrouble() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return std::exchange(m_trouble, {});
}
