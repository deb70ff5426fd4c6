// SerialBatch: one job on many serial ports at once, one serial session per port on the one loop.
#pragma once

#include "SerialLink.h"
#include "platform/Fibers.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <vector>

class JobRecorder;
struct ProgramJob;
struct ProgrammerBuffer;

/// What every port of a batch does: program the one prepared buffer, or read one range into a
/// file of its own, once or round after round (a line that swaps scales).
struct SerialBatchJob {
    bool reading = false;
    const ProgramJob* program = nullptr; ///< programming: prepared once, shared by every port
    const ProgrammerBuffer* buffer = nullptr;
    QString filePath;           ///< programming: the file as named on disk, for the job records
    QString readStart, readEnd; ///< reading: the range, as the read dialog's fields
    QString outPattern;         ///< reading: the receive file, {port} replaced per port
    int rounds = 1;
    bool untilStopped = false;
    int pauseMs = 3000; ///< between two rounds on one port
};

/// Why a port's last round did not succeed, coarse enough for an exit status.
enum class BatchFailure {
    None,
    Refused,   ///< nothing was started (a receive file that cannot be chosen)
    NotOpened, ///< the port cannot be opened
    NoAnswer,
    ScaleCancelled,
    NoEndConfirmation,
    PortLost,    ///< the port went away or failed during the transfer
    ReceiveFile, ///< the receive file stopped taking data
    Stopped,     ///< the batch was stopped while the port was busy
};

/// A moment in one port's job, for the front end's line, row or --json object.
struct BatchEvent {
    enum class Kind { Started, Progress, Done, Failed, Waiting, Stopped };
    int index = 0; ///< the port's place in the batch
    QString port;
    Kind kind = Kind::Started;
    int round = 1;
    qint64 bytes = 0;
    double seconds = 0;
    QString cause; ///< Failed, Waiting, Stopped: why, in one line
};

/// The word a line or a --json object uses for the kind.
QString BatchEventName(BatchEvent::Kind kind);

/// Where one port stands, for the summary and the window's row.
struct BatchPortState {
    QString port;
    enum class Status { Idle, Waiting, Running, Done, Failed, Stopped } status = Status::Idle;
    int percent = 0;
    qint64 bytes = 0;
    double seconds = 0;
    QString used = QStringLiteral("--:--:--"), remain = QStringLiteral("--:--:--");
    QString cause;
    BatchFailure failure = BatchFailure::None; ///< of the last round that failed
    int roundsDone = 0, roundsFailed = 0;
    /// Bytes a second of the running or last transfer; 0 before any.
    qint64 BytesPerSecond() const { return seconds > 0 ? qint64(double(bytes) / seconds) : 0; }
};

/// The job on every port at once. Each port has its own port object, serial session, retries,
/// time-outs, CAN and result, on a fiber of its own: its waits are the one event loop's, and a
/// failure on one port never touches another. Stop ends every port as the progress dialog's
/// Cancel does (the CANs drained on each). Everything runs on the thread that owns the loop.
class SerialBatch {
public:
    /// A port object for `device` with the line settings applied and not open, or null with
    /// `error` set.
    using PortMaker =
        std::function<std::unique_ptr<SerialPort>(const QString& device, QString& error)>;

    SerialBatch(Clock& clock, Fibers& fibers, PortMaker makePort);
    ~SerialBatch();
    SerialBatch(const SerialBatch&) = delete;
    SerialBatch& operator=(const SerialBatch&) = delete;

    /// Starts `job` on every port of `ports`; once only.
    void Start(const QStringList& ports, const SerialBatchJob& job);
    /// Stops every port: a programming transfer as Cancel does, a read gives up, a pause or a
    /// wait for the scale ends. Idempotent.
    void Stop();
    bool Stopping() const { return m_stopping; }
    /// True once every port has ended (and Start was called).
    bool Finished() const;
    /// True while some port is in a transfer (what Stop asks about first in the window).
    bool Busy() const;

    const std::vector<BatchPortState>& States() const { return m_states; }

    std::function<void(const BatchEvent&)> OnEvent;
    /// A port's box or status line, as the operator would have seen it.
    std::function<void(int index, const QString& text)> OnMessage;
    /// The row of port `index` changed (progress, used, remaining).
    std::function<void(int index)> OnChanged;
    /// Every port has ended.
    std::function<void()> OnFinished;
    /// Where every port's transfers leave their job records; none: no records.
    JobRecorder* Recorder = nullptr;

    /// The receive file of `port` for `pattern`: {port} is the device's name with the folders
    /// left out ("ttyUSB0"), so /dev/ttyUSB0 and out-{port}.bin give out-ttyUSB0.bin.
    static QString OutPath(const QString& pattern, const QString& port);

private:
    struct Line;
    void RunLine(Line& line);
    bool RunOnce(Line& line, int round);
    void Emit(Line& line, BatchEvent::Kind kind, int round, const QString& cause = {});
    void Ended();

    Clock& m_clock;
    Fibers& m_fibers;
    PortMaker m_makePort;
    SerialBatchJob m_job;
    std::vector<std::unique_ptr<Line>> m_lines;
    std::vector<BatchPortState> m_states;
    bool m_started = false, m_stopping = false, m_finishedTold = false;
};
