// SerialBatch: the per-port sessions of a batch, each on its fiber, and what they report.
#include "SerialBatch.h"

#include "ProgramOverSerial.h"
#include "ReadOverSerial.h"
#include "SerialSession.h"
#include "core/FailureCauses.h"
#include "core/HeadlessHost.h"
#include "core/ProgressDisplays.h"
#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"

#include <QFileInfo>

/// One port of the batch: its port object and session, and the dialogs and progress dialog its
/// transfers talk to, which turn into the batch's events instead of boxes.
struct SerialBatch::Line : public Dialogs, public ProgramReport, public TransferProgressView {
    // Built on the line's own fiber: the headless host waits on that fiber's loop, and the give-up
    // timer is created on it, stays off until Stop enables it, and is switched off again after
    // every transfer.
    Line(SerialBatch& batch, int index, QString device, Fiber& fiber, Clock& clock)
        : batch(batch), index(index), device(std::move(device)), fiber(fiber), clock(clock),
          host(fiber.Loop()), keepGivingUp(fiber.Loop().CreateTimer(200)) {
        host.OnStatus = [](const QString&) {}; // the events say where a port is
        // While Stop has the timer on, each tick sets RetryGiveUp again, so a read that clears the
        // flag as it starts still gives up; ticks outside a transfer do nothing.
        keepGivingUp->OnTick = [this] {
            if (inTransfer)
                app.RetryGiveUp = true;
        };
    }

    SerialBatch& batch;
    int index;
    QString device;
    Fiber& fiber;
    Clock& clock;
    std::unique_ptr<SerialPort> port;
    AppState app;
    RxState rx;
    HeadlessHost host;
    std::unique_ptr<SerialSession> session;
    std::unique_ptr<Timer> keepGivingUp; // a read clears the give-up flag as it starts
    QString outPath;
    bool inTransfer = false, lineFailed = false, ended = false;
    bool silent = false; // the last transfer's scale never answered at all
    int barMax = 0, barValue = 0, decile = 0;
    qint64 startMs = 0, total = 0;

    // m_states is sized once in Start before any Line exists and never resized afterwards, so this
    // reference into it stays valid for the batch's life.
    BatchPortState& State() { return batch.m_states[size_t(index)]; }

    /// The transfer has moved `bytes` of `total`.
    void Moved(qint64 bytes) {
        BatchPortState& s = State();
        // Clamped to the total because a read counts whole 128-byte frames: 33 frames report 4224
        // bytes, shown as 4096 when the range is 4096.
        s.bytes = qMin(bytes, total);
        s.seconds = double(clock.SteadyMs() - startMs) / 1000.0;
        // A total of 0 (an empty range or buffer) gives 0 percent instead of dividing by zero.
        s.percent = total > 0 ? int(s.bytes * 100 / total) : 0;
        if (batch.OnChanged)
            batch.OnChanged(index);
        // A Progress event goes out only when a new tenth is reached, once for each of 1 to 9:
        // going from 28 to 35 percent raises decile 2 to 3 and emits; 100 percent is left to Done.
        // The round is the one under way, the rounds already counted plus one.
        if (const int d = s.percent / 10; d > decile && d < 10) {
            decile = d;
            batch.Emit(*this, BatchEvent::Kind::Progress, s.roundsDone + s.roundsFailed + 1);
        }
    }

    // No box is shown: every message goes to OnMessage and is answered Ok.
    MsgAnswer Message(const QString& text, const QString&, MsgIcon, MsgButtons buttons) override {
        // The batch's Stop has been asked already: the Cancel's own question is answered.
        if (batch.m_stopping && buttons == MsgButtons::OkCancel)
            return MsgAnswer::Ok;
        if (batch.OnMessage)
            batch.OnMessage(index, text);
        return MsgAnswer::Ok;
    }
    std::optional<QString> OpenFile(const FileDialogRequest&) override { return std::nullopt; }
    // Only a read sets outPath; with an empty path no receive file is given.
    std::optional<QString> SaveFile(const FileDialogRequest&) override {
        return outPath.isEmpty() ? std::nullopt : std::optional<QString>(outPath);
    }

    // Only the bar's maximum matters here; SetBarValue scales values against it.
    void ShowProgress(const QString&, int barMaximum) override {
        barMax = barMaximum;
        barValue = 0;
    }
    void SetProgressStatus(const QString&) override {}
    void HideProgress() override {}
    void ShowProgramDialog(bool) override {}
    TransferProgressView* ProgressView() override { return this; }

    int BarMaximum() const override { return barMax; }
    // Turns the bar's value back into bytes: a total of 2048 with a maximum of 100 and a value of
    // 50 gives Moved(1024). Before ShowProgress the maximum is 0 and nothing moves.
    void SetBarValue(int value) override {
        barValue = value;
        if (barMax > 0)
            Moved(total * value / barMax);
    }
    // Remain and Used go to the row without surrounding spaces.
    void SetRemain(const QString& text) override { State().remain = text.trimmed(); }
    void SetUsed(const QString& text) override { State().used = text.trimmed(); }
    void SetAmount(const QString&) override {}
};

// Any value outside the six kinds gives an empty word.
QString BatchEventName(BatchEvent::Kind kind) {
    switch (kind) {
    case BatchEvent::Kind::Started:
        return QStringLiteral("started");
    case BatchEvent::Kind::Progress:
        return QStringLiteral("progress");
    case BatchEvent::Kind::Done:
        return QStringLiteral("done");
    case BatchEvent::Kind::Failed:
        return QStringLiteral("failed");
    case BatchEvent::Kind::Waiting:
        return QStringLiteral("waiting");
    case BatchEvent::Kind::Stopped:
        return QStringLiteral("stopped");
    }
    return {};
}

SerialBatch::SerialBatch(Clock& clock, Fibers& fibers, PortMaker makePort)
    : m_clock(clock), m_fibers(fibers), m_makePort(std::move(makePort)) {}

SerialBatch::~SerialBatch() = default;

// QFileInfo drops the folders, so /dev/ttyUSB0 gives ttyUSB0 and COM3 stays COM3. A port text with
// no file part is used whole. Every {port} in the pattern is replaced.
QString SerialBatch::OutPath(const QString& pattern, const QString& port) {
    QString name = QFileInfo(port).fileName();
    if (name.isEmpty())
        name = port;
    return QString(pattern).replace(QLatin1String("{port}"), name);
}

// A second Start does nothing. All states and lines exist before the first fiber is started.
void SerialBatch::Start(const QStringList& ports, const SerialBatchJob& job) {
    if (m_started)
        return;
    m_started = true;
    m_job = job;
    m_states.resize(size_t(ports.size()));
    for (int i = 0; i < ports.size(); ++i) {
        m_states[size_t(i)].port = ports[i];
        Fiber& fiber = m_fibers.Create();
        m_lines.push_back(std::make_unique<Line>(*this, i, ports[i], fiber, m_clock));
    }
    for (auto& line : m_lines)
        line->fiber.Start([this, l = line.get()] { RunLine(*l); });
    // With no ports no line ever ends, so the end is reported here to fire OnFinished anyway.
    if (m_lines.empty())
        Ended();
}

bool SerialBatch::Finished() const {
    if (!m_started)
        return false;
    for (const auto& line : m_lines)
        if (!line->ended)
            return false;
    return true;
}

bool SerialBatch::Busy() const {
    for (const auto& line : m_lines)
        if (line->inTransfer)
            return true;
    return false;
}

// Runs once, and only after Start. Ports not in a transfer (pausing or waiting for a scale) end
// through m_stopping, which their pause's wait checks.
void SerialBatch::Stop() {
    if (m_stopping || !m_started)
        return;
    m_stopping = true;
    for (auto& owned : m_lines) {
        Line& line = *owned;
        if (!line.inTransfer || !line.session)
            continue;
        if (m_job.reading) {
            line.app.RetryGiveUp = true;
            line.keepGivingUp->SetEnabled(true);
        } else if (line.app.BusyFlag) {
            // As Cancel pressed in the transfer's own wait: the transfer stands still while its
            // two CANs go out, then gives up at its next look.
            Fiber& cancel = m_fibers.Create();
            // The Line is owned by m_lines for the batch's life, so capturing it by reference
            // outlives this cancel fiber. Holding the line's fiber keeps the transfer from running
            // while its CANs are sent.
            cancel.Start([&line] {
                line.fiber.Hold(true);
                CancelTransfer(line.session->Link(), line);
                line.fiber.Hold(false);
            });
        }
    }
}

// Bytes and seconds are whatever the port's state holds right now.
void SerialBatch::Emit(Line& line, BatchEvent::Kind kind, int round, const QString& cause) {
    const BatchPortState& s = line.State();
    if (OnEvent)
        OnEvent({line.index, line.device, kind, round, s.bytes, s.seconds, cause});
}

// Runs on the line's fiber. The port object is made once; each round opens and closes it again.
void SerialBatch::RunLine(Line& line) {
    BatchPortState& s = line.State();
    QString error;
    line.port = m_makePort(line.device, error);
    if (line.port) {
        line.session = std::make_unique<SerialSession>(Services{m_clock, line.fiber.Loop(), line},
                                                       *line.port, line.app, line.rx, line.host);
        // A line error that ends the program in the window ends this port's transfer.
        line.session->Receiver().EndProgram = [&line] {
            // lineFailed makes RunOnce report PortLost; RetryGiveUp ends the transfer's waits.
            line.lineFailed = true;
            line.app.RetryGiveUp = true;
        };
        line.app.TransportType = Transport::RS232;
        line.app.Recorder = Recorder;
        line.app.LoadedPath = m_job.filePath;
    }
    // Only a repeating job can wait for a scale; a single round always reports its result.
    const bool repeating = m_job.untilStopped || m_job.rounds > 1;
    bool saidWaiting = false;
    // round advances only on a counted round, so waiting passes use none: with 3 rounds, two
    // silent passes and then three good ones give five passes.
    for (int round = 1; !m_stopping;) {
        bool ok = false;
        if (!line.port) {
            s.failure = BatchFailure::NotOpened;
            s.cause = error;
        } else {
            ok = RunOnce(line, round);
        }
        // A line that swaps scales: no scale yet on this port (nothing answered at all, or no
        // adapter) is a wait, not a failure. A scale that answers and then fails does fail.
        const bool noScaleYet = !ok && !m_stopping && line.port &&
                                (s.failure == BatchFailure::NotOpened ||
                                 (s.failure == BatchFailure::NoAnswer && line.silent));
        if (repeating && noScaleYet) {
            s.status = BatchPortState::Status::Waiting;
            // Waiting is announced once per stretch of waits; a counted round re-arms it.
            if (!saidWaiting)
                Emit(line, BatchEvent::Kind::Waiting, round, s.cause);
            saidWaiting = true;
        } else {
            saidWaiting = false;
            if (ok) {
                ++s.roundsDone;
                s.status = BatchPortState::Status::Done;
                Emit(line, BatchEvent::Kind::Done, round);
            } else if (s.failure == BatchFailure::Stopped) {
                s.status = BatchPortState::Status::Stopped;
                ++s.roundsFailed;
                Emit(line, BatchEvent::Kind::Stopped, round, s.cause);
            } else {
                ++s.roundsFailed;
                s.status = BatchPortState::Status::Failed;
                Emit(line, BatchEvent::Kind::Failed, round, s.cause);
            }
            // Without a port object every pass would fail alike, so the line ends after one
            // Failed. untilStopped ignores rounds and runs until Stop.
            if (!line.port || (!m_job.untilStopped && round >= m_job.rounds))
                break;
            ++round;
        }
        if (OnChanged)
            OnChanged(line.index);
        // The pause follows every pass, a wait included; Stop ends it early. A final round breaks
        // out above and skips it.
        const qint64 until = m_clock.SteadyMs() + m_job.pauseMs;
        line.fiber.Loop().WaitUntil([&] { return m_stopping || m_clock.SteadyMs() >= until; }, 250);
    }
    // Idle remains if Stop came before the first pass; that port reports Stopped with round 1.
    if (s.status == BatchPortState::Status::Waiting || s.status == BatchPortState::Status::Idle) {
        // Stopped while waiting for a scale: nothing was cut short. A port that never took a
        // round says so; one that did keeps its rounds' result.
        if (s.roundsDone + s.roundsFailed == 0) {
            s.status = BatchPortState::Status::Stopped;
            s.failure = BatchFailure::Stopped;
            s.cause = QStringLiteral("stopped before a scale answered");
            Emit(line, BatchEvent::Kind::Stopped, 1, s.cause);
        } else {
            s.status =
                s.roundsFailed == 0 ? BatchPortState::Status::Done : BatchPortState::Status::Failed;
        }
    }
    // The session goes first: its destructor unhooks the port's callbacks, which would touch a
    // destroyed port if the port went first.
    line.session.reset();
    line.port.reset();
    // Set before Ended so that Finished counts this line.
    line.ended = true;
    if (OnChanged)
        OnChanged(line.index);
    Ended();
}

// Clears everything the previous round left, including the give-up flag, so one round's failure
// cannot end the next.
bool SerialBatch::RunOnce(Line& line, int round) {
    BatchPortState& s = line.State();
    SerialLink& link = line.session->Link();
    s.status = BatchPortState::Status::Running;
    s.bytes = 0;
    s.seconds = 0;
    s.percent = 0;
    s.cause.clear();
    s.failure = BatchFailure::None;
    s.used = s.remain = QStringLiteral("--:--:--");
    line.decile = 0;
    line.barValue = 0;
    line.lineFailed = false;
    line.app.RetryGiveUp = false;
    // An Open failure ends the round before Started; RunLine treats it as no scale yet when
    // repeating.
    if (const QString e = line.port->Open(); !e.isEmpty()) {
        s.failure = BatchFailure::NotOpened;
        s.cause = e;
        return false;
    }
    line.startMs = m_clock.SteadyMs();
    Emit(line, BatchEvent::Kind::Started, round);

    TransferEnd end = TransferEnd::Refused;
    line.inTransfer = true;
    if (m_job.reading) {
        const qint64 first = AddressValue(m_job.readStart).value_or(0);
        // End minus start plus one, never negative: start 4096 and end 8191 give 4096 bytes. An
        // unreadable address counts as 0.
        line.total = qMax<qint64>(0, AddressValue(m_job.readEnd).value_or(0) - first + 1);
        line.outPath = OutPath(m_job.outPattern, line.device);
        link.FrameReceived = [&line](int frames) { line.Moved(qint64(frames) * 128); };
        end = RunRead(link, m_job.readStart, m_job.readEnd, {});
    } else {
        line.total = m_job.buffer->DataLength;
        // Timer3's ticks feed TransferProgressTick with this Line as the view, which is how
        // SetBarValue, SetRemain and SetUsed reach the row.
        line.host.Timer3().OnTick = [this, &line] {
            TransferProgressTick(line.app, m_job.buffer->DataLength, m_clock, &line,
                                 line.host.Timer3());
        };
        end = ProgramOverSerial(link, line, *m_job.program, *m_job.buffer);
    }
    // inTransfer is cleared before the timer stops, so a last tick cannot set give-up again.
    line.inTransfer = false;
    line.keepGivingUp->SetEnabled(false);
    // The port can have gone during the transfer (the adapter pulled, the scale's end closed) or
    // been closed by a line error; otherwise what is still queued (a Cancel's CANs) goes out
    // before it closes.
    const bool portLost = !line.port->IsOpen();
    link.Drain();
    line.port->Close();
    s.seconds = double(m_clock.SteadyMs() - line.startMs) / 1000.0;

    if (end == TransferEnd::Completed) {
        // Measured bytes when the link has them, otherwise the whole total.
        s.bytes = link.throughput.Measured() ? link.throughput.bytes : line.total;
        s.percent = 100;
        s.remain = QStringLiteral("00:00:00");
        return true;
    }
    // Only these two causes count as a scale that never answered; RunLine waits on them instead of
    // failing.
    line.silent = link.cause == FailureCauses::NoAnswerAtCommand() ||
                  link.cause == FailureCauses::NoAnswerReading(0);
    const QString cause = FailureCauses::OneLine(link.cause);
    // The link's one-line cause is used when it has one; the fallback covers an empty cause.
    const auto fail = [&s, &cause](BatchFailure why, const QString& fallback) {
        s.failure = why;
        s.cause = cause.isEmpty() ? fallback : cause;
        return false;
    };
    // Stop is checked first, so a transfer ended by Stop reads as Stopped even if the port also
    // failed, then port loss or a line error, then a refusal, then the link's own failure.
    if (m_stopping)
        return fail(BatchFailure::Stopped, QStringLiteral("stopped"));
    if (portLost || line.lineFailed)
        return fail(BatchFailure::PortLost, QStringLiteral("the port failed during the transfer"));
    if (end == TransferEnd::Refused)
        return fail(BatchFailure::Refused, m_job.reading ? QStringLiteral("nothing was read")
                                                         : QStringLiteral("nothing was sent"));
    // ReceiveFile leaves the switch and gets the final fail below.
    switch (link.failure) {
    case TransferFailure::NoAnswer:
        return fail(BatchFailure::NoAnswer, QStringLiteral("no answer from the scale"));
    case TransferFailure::ScaleCancelled:
        return fail(BatchFailure::ScaleCancelled,
                    QStringLiteral("the scale cancelled the transfer"));
    case TransferFailure::NoEndConfirmation:
        return fail(BatchFailure::NoEndConfirmation,
                    QStringLiteral("the scale did not confirm the end of the transfer"));
    case TransferFailure::ReceiveFile:
    case TransferFailure::None:
        break;
    }
    return fail(BatchFailure::ReceiveFile, QStringLiteral("the receive file could not be written"));
}

// Each line calls this as it ends and Start calls it for an empty batch; OnFinished fires once,
// when the last line has ended.
void SerialBatch::Ended() {
    if (m_finishedTold || !Finished())
        return;
    m_finishedTold = true;
    if (OnFinished)
        OnFinished();
}
