// ProgramOverSerial: package table, command package, stop-and-wait sending, EOT, failures, Cancel.
#include "ProgramOverSerial.h"

#include "core/FailureCauses.h"
#include "core/JobRecord.h"
#include "core/ProgramTransfer.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"
#include "image/SentBytes.h"

#include <vector>

namespace {

enum class Failure { F1, F2, F3, F4 };

/// How the last package's retries were spent: on silence, or on the scale's NAKs.
enum class Spent { Silence, Refusals };

bool IsReply(quint8 code) {
    return code == Ctl::ACK || code == Ctl::NAK || code == Ctl::CAN || code == Ctl::ESC;
}

class Programming {
public:
    Programming(SerialLink& link, ProgramReport& report, const ProgramJob& job,
                const ProgrammerBuffer& buffer)
        : m_link(link), m_app(link.app), m_rx(link.rx), m_report(report), m_job(job),
          m_buffer(buffer) {}

    TransferEnd Run();

private:
    TransferEnd Send();
    JobRecord NewRecord() const;
    void EndRecord(JobTrace& trace, TransferEnd end) const;
    bool Prepare();
    void BuildPackages();
    TransferEnd Open();
    TransferEnd SendPackages();
    TransferEnd End();

    bool Arrived(quint8 code) const { return m_rx.RxArrived && m_rx.RxCode == code; }
    void SendCommand();
    void SendPackage(int n);
    TransferEnd Fail(Failure f, Spent spent = Spent::Silence);
    QString Cause(Failure f, Spent spent) const;
    void Closing();

    SerialLink& m_link;
    AppState& m_app;
    RxState& m_rx;
    ProgramReport& m_report;
    const ProgramJob& m_job;
    const ProgrammerBuffer& m_buffer;
    qint64 m_length = 0;
    qint64 m_startMs = 0; ///< when the scale said it was ready for the packages
    int m_count = 0;
    int m_block = 1, m_offset = 0;
    std::vector<DataPackageBytes> m_table;
};

TransferEnd Programming::Run() {
    m_link.ClearFailure();
    if (!Prepare())
        return TransferEnd::Refused;
    JobTrace trace(m_app.Recorder, NewRecord());
    BuildPackages();
    const TransferEnd end = Send();
    EndRecord(trace, end);
    return end;
}

TransferEnd Programming::Send() {
    if (const TransferEnd end = Open(); end != TransferEnd::Completed)
        return end;
    if (const TransferEnd end = SendPackages(); end != TransferEnd::Completed)
        return end;
    return End();
}

JobRecord Programming::NewRecord() const {
    JobRecord r = NewJobRecord(QStringLiteral("program"), QStringLiteral("serial"),
                               ModelName(int(m_app.ModelIndex)));
    r.device = m_link.port.DeviceOf(m_link.port.PortNumber());
    r.lineSettings = m_link.port.Settings();
    SetJobFile(r, m_app.LoadedPath.isEmpty() ? m_job.FilePath : m_app.LoadedPath);
    r.sha256 = Sha256Hex(SerialProgramBytes(m_job, m_buffer));
    const qint64 start = m_job.BufferFormat == DataFormat::Motorola
                             ? qint64(m_block - 1) * MemoryMap::BlockSize + m_offset
                             : HexValue(m_job.DeviceStart).value_or(0);
    r.flashStart = SixHex(start);
    r.flashEnd = SixHex(start + m_length - 1);
    return r;
}

void Programming::EndRecord(JobTrace& trace, TransferEnd end) const {
    if (end == TransferEnd::Completed) {
        trace.End(JobResults::Ok, m_length, m_link.throughput.ms);
        return;
    }
    const qint64 confirmed =
        qMin<qint64>(m_length, qint64(qMax(0, m_app.ProgressCounter - 1)) * 128);
    if (m_link.stopCause == FailureCauses::StoppedByOperator()) {
        trace.End(JobResults::Cancelled, confirmed, 0, JobFailures::Stopped, m_link.stopCause);
        return;
    }
    trace.End(JobResults::Failed, confirmed, 0, SerialFailureClass(m_link), m_link.cause);
}

// The dialog, the progress display and the transfer's flags, before anything is built.
bool Programming::Prepare() {
    // The program dialog lets only hexadecimal figures into Device Start; one that still cannot
    // be read would announce the data at an address nobody chose.
    if (m_job.BufferFormat != DataFormat::Motorola && !HexValue(m_job.DeviceStart)) {
        RefuseNumber(m_link.host, m_link.services.dialogs);
        return false;
    }
    if (m_job.BufferFormat == DataFormat::Motorola) {
        m_length = m_buffer.DataLength;
    } else {
        const qint64 start = HexValue(m_job.BufferStart).value_or(0);
        const qint64 end = HexValue(m_job.BufferEnd).value_or(0);
        m_length = qMax<qint64>(1, end - start + 1);
        m_block = static_cast<int>(start / MemoryMap::BlockSize) + 1;
        m_offset = static_cast<int>(start % MemoryMap::BlockSize);
    }
    m_count = static_cast<int>((m_length + 127) / 128);
    m_app.RetryPending = false;
    BeginProgramTransfer(m_app, m_link.host, m_report, m_link.services.loop,
                         {QStringLiteral("Sending Hex File - ") + m_job.FilePath, m_count,
                          QStringLiteral("Preparing to send file.")});
    m_link.Status(QStringLiteral(" File is being Sent."));
    m_link.host.Timer2().SetEnabled(true);
    return true;
}

// Every package with its CRC is ready before the first byte goes out, so the stop-and-wait
// loop only sends.
void Programming::BuildPackages() {
    m_table.clear();
    m_table.reserve(static_cast<size_t>(m_count));
    int block = m_block, offset = m_offset;
    for (int n = 1; n <= m_count; ++n) {
        quint8 data[MemoryMap::BlockSize];
        for (quint8& b : data) {
            b = m_buffer.Block(block, offset);
            if (++offset > 127) {
                ++block;
                offset = 0;
            }
        }
        m_table.push_back(DataPackage(n, data));
        m_link.services.loop.Yield();
    }
}

// Opening the operation: the scale answers the command package with NAK when it is ready.
TransferEnd Programming::Open() {
    // Stale input goes before the package is sent, not after: a scale that answers at once
    // would otherwise have its NAK thrown away with it.
    m_link.Drain();
    m_rx.RxArrived = false;
    m_link.Discard();
    SendCommand();
    m_report.SetProgressStatus(QStringLiteral("Waiting for signal arrived."));
    m_app.RetryCount = 0;
    m_link.MarkTime();
    const bool ready = m_link.AwaitReply(
        2, [this] { return Arrived(Ctl::NAK); },
        [this] {
            SendCommand();
            m_report.SetProgressStatus(
                QStringLiteral("Waiting for signal arrived.(%1)").arg(m_app.RetryCount));
        });
    if (!ready)
        return Fail(Failure::F1);
    if (m_app.RetryGiveUp) { // a Cancel came together with the NAK
        Closing();
        return TransferEnd::Failed;
    }
    m_rx.RxArrived = false;
    m_app.RetryPending = false;
    m_app.RetryCount = 0;
    m_app.TransferStartTime = m_link.services.clock.Seconds();
    m_startMs = m_link.services.clock.SteadyMs();
    m_link.host.Timer3().SetEnabled(true);
    m_report.SetProgressStatus(QStringLiteral(" File is being Sent."));
    return TransferEnd::Completed;
}

// The packages, each until the scale accepts it: ACK takes the next one, NAK or a time-out sends
// it again, ESC waits for the scale's NAK first, CAN ends the transfer.
TransferEnd Programming::SendPackages() {
    bool quietResend = false;
    for (int n = 1; n <= m_count; ++n) {
        // An ACK that came in while the operator confirmed Cancel is no leave to go on.
        if (m_app.RetryGiveUp)
            return Fail(Failure::F2);
        m_app.ProgressCounter = n;
        const auto send = [this, n] {
            m_link.Drain();
            if (m_app.RetryGiveUp)
                return; // given up while the queue drained: the wait below ends it
            m_link.Discard();
            m_rx.RxArrived = false;
            SendPackage(n);
        };
        send();
        m_link.MarkTime();
        for (;;) {
            const bool answered = m_link.AwaitReply(
                2, [this] { return m_rx.RxArrived && IsReply(m_rx.RxCode); },
                [&] {
                    if (!quietResend)
                        m_report.SetProgressStatus(
                            QStringLiteral("Resending current package.(%1times)")
                                .arg(m_app.RetryCount));
                    else
                        quietResend = false;
                    send();
                });
            if (!answered)
                return Fail(Failure::F2);

            const quint8 code = m_rx.RxCode;
            if (code == Ctl::ACK) {
                m_report.SetProgressStatus(QStringLiteral("Sending is in gear."));
                m_app.RetryPending = false;
                m_link.Discard();
                m_app.RetryCount = 0;
                m_rx.RxArrived = false;
                m_link.MarkTime();
                break;
            }
            if (code == Ctl::NAK) {
                if (!m_link.CountRejection())
                    return Fail(Failure::F2, Spent::Refusals);
                m_link.Discard();
                m_rx.RxArrived = false;
                continue;
            }
            if (code == Ctl::ESC) {
                // The scale is busy: it says NAK when it can take the package again.
                m_link.Discard();
                m_rx.RxArrived = false;
                if (!m_link.AwaitReply(2, [this] { return Arrived(Ctl::NAK); }))
                    return Fail(Failure::F2);
                quietResend = true;
                m_app.RetryPending = true;
                m_link.Discard();
                m_rx.RxArrived = false;
                continue;
            }
            m_app.RetryGiveUp = true; // CAN: the scale aborts
            return Fail(Failure::F3);
        }
    }
    return TransferEnd::Completed;
}

// Ending the data: EOT until the scale acknowledges it.
TransferEnd Programming::End() {
    const auto sendEot = [this] {
        m_link.Drain();
        if (m_app.RetryGiveUp)
            return;
        m_link.Discard();
        m_link.Send(Ctl::EOT);
    };
    sendEot();
    m_link.MarkTime();
    const bool answered = !m_app.RetryGiveUp && m_link.AwaitReply(
                                                    1, [this] { return Arrived(Ctl::ACK); },
                                                    [&] {
                                                        sendEot();
                                                        m_rx.RxArrived = false;
                                                    });
    if (!answered)
        Fail(Failure::F4);
    // A Cancel may have come together with the ACK.
    const bool completed = !m_app.RetryGiveUp;
    if (completed) {
        m_link.throughput = {m_length, m_link.services.clock.SteadyMs() - m_startMs};
        TransferProgressEnd(m_app, m_buffer.DataLength, m_link.services.clock,
                            m_report.ProgressView(), m_link.host.Timer3());
        m_link.Box(ProgramTexts::Completed, MsgIcon::None);
        m_link.Status(QStringLiteral(" File has been sent."));
        m_link.host.Timer2().SetEnabled(true);
    }
    Closing();
    return completed ? TransferEnd::Completed : TransferEnd::Failed;
}

void Programming::SendCommand() {
    if (m_job.BufferFormat == DataFormat::Motorola)
        m_link.SendCommandPackage(CommandCode::Program, {}, {});
    else
        m_link.SendCommandPackage(CommandCode::ProgramAt, m_job.DeviceStart,
                                  QString::number(m_length, 16).toUpper());
}

void Programming::SendPackage(int n) {
    for (quint8 b : m_table[static_cast<size_t>(n - 1)])
        m_link.Send(b);
}

QString Programming::Cause(Failure f, Spent spent) const {
    switch (f) {
    case Failure::F1:
        return m_link.GiveUpCause(FailureCauses::NoAnswerAtCommand());
    case Failure::F2:
        return m_link.GiveUpCause(
            spent == Spent::Refusals
                ? FailureCauses::RefusedPackage(m_app.ProgressCounter, m_count)
                : FailureCauses::NoAnswerAtPackage(m_app.ProgressCounter, m_count));
    case Failure::F3:
        return FailureCauses::ScaleCancelledAt(m_app.ProgressCounter, m_count);
    case Failure::F4:
        break;
    }
    return m_link.GiveUpCause(FailureCauses::NoEndConfirmation(m_count));
}

TransferEnd Programming::Fail(Failure f, Spent spent) {
    const bool plain = f == Failure::F3 || f == Failure::F4;
    const TransferFailure why = f == Failure::F3   ? TransferFailure::ScaleCancelled
                                : f == Failure::F4 ? TransferFailure::NoEndConfirmation
                                                   : TransferFailure::NoAnswer;
    m_link.EndWithCan(ProgramTexts::Error, plain ? MsgIcon::None : MsgIcon::Exclamation, why,
                      Cause(f, spent));
    m_link.host.SetStatus(f == Failure::F1 ? QStringLiteral("Status:  ") : kStatusPrefix);
    if (f == Failure::F4)
        return TransferEnd::Failed; // Closing follows
    m_report.HideProgress();
    m_report.ShowProgramDialog(true);
    m_app.BusyFlag = false;
    return TransferEnd::Failed;
}

void Programming::Closing() {
    // The port stays open, so the status and connection lines keep telling the truth about it;
    // the clock line goes on with it.
    EndProgramTransfer(m_app, m_link.host, m_report);
}

} // namespace

TransferEnd ProgramOverSerial(SerialLink& link, ProgramReport& report, const ProgramJob& job,
                              const ProgrammerBuffer& buffer) {
    return Programming(link, report, job, buffer).Run();
}

void CancelTransfer(SerialLink& link, ProgramReport& report) {
    if (!AskToStopSending(link.services.dialogs))
        return;
    link.stopCause = FailureCauses::StoppedByOperator();
    // Twice, a second apart, so that one lost byte does not leave the scale waiting.
    for (int i = 0; i < 2; ++i) {
        link.WaitOneSecond();
        link.Drain();
        link.Send(Ctl::CAN);
    }
    EndCancelledTransfer(link.app, link.host, report);
}
