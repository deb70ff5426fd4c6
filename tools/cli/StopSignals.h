// StopSignals: SIGINT and SIGTERM delivered on the event loop, so a transfer can end properly.
#pragma once

#include <QObject>

#include <csignal>
#include <functional>

class QSocketNotifier;

/// While it lives, SIGINT and SIGTERM do not end the process: the handler only writes the
/// signal's number into a pipe, and a notifier on that pipe hands the first signal to OnStop on
/// the event loop, where the running transfer can tell the scale CAN and the connections and
/// the port can be closed (and its lock file removed) before the process exits. The handlers
/// that were there before come back when it goes.
class StopSignals : public QObject {
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Called on the event loop with the first signal's number; later signals change nothing,
    /// the stop is under way.
    std::function<void(int signal)> OnStop;

    /// The first signal received (as read on the event loop), or 0.
    int Received() const { return m_received; }

private:
    void Read();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
    int m_received = 0;
    struct sigaction m_oldInt {};
    struct sigaction m_oldTerm {};
};
