// StopSignals: SIGINT and SIGTERM delivered on the event loop, so a transfer can end properly.
#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

/// While it lives, SIGINT and SIGTERM do not end the process: the handler only writes the
/// signal's number into a pipe, and a notifier on that pipe calls OnSignal from the event loop,
/// where the running transfer can tell the scale CAN and the port can be closed (and its lock
/// file removed) before the process exits.
class StopSignals : public QObject {
public:
    StopSignals();
    ~StopSignals() override;
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    /// Called on the event loop with the signal's number, once per signal received.
    std::function<void(int signal)> OnSignal;

private:
    void Read();

    int m_pipe[2] = {-1, -1};
    QSocketNotifier* m_notifier = nullptr;
};
