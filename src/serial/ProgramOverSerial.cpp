// ProgramOverSerial: package table, command package, stop-and-wait sending, EOT, failures, Cancel.
#include "ProgramOverSerial.h"

#include "image/AddressText.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"

#include <vector>

namespace {

enum class Failure { F1, F2, F3, F4 };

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
    void SendCommand();
    void SendPackage(int n);
    TransferEnd Fail(Failure f);
    void Closing();
    void NoteRetry() { ::NoteRetry(m_app, m_link.platform.clock); }

    SerialLink& m_link;
    AppState& m_app;
    RxState& m_rx;
    ProgramReport& m_report;
    const ProgramJob& m_job;
    const ProgrammerBuffer& m_buffer;
    qint64 m_length = 0;
    std::vector<DataPackageBytes> m_table;
};

TransferEnd Programming::Run() {
    // The program dialog lets only hexadecimal figures into Device Start; one that still cannot
    // be read would announce the data at an address nobody chose.
    if (m_job.BufferFormat != 1 && !HexValue(m_job.DeviceStart)) {
        m_link.Status(QStringLiteral("number false!"));
        m_link.host.Timer2().Restart();
        return TransferEnd::Refused;
    }

    // Preparation
    m_app.BusyFlag = true;
    int block = 1, offset = 0;
    if (m_job.BufferFormat == 1) {
        m_length = m_buffer.DataLength;
    } else {
        const qint64 start = HexValue(m_job.BufferStart).value_or(0);
        const qint64 end = HexValue(m_job.BufferEnd).value_or(0);
        m_length = qMax<qint64>(1, end - start + 1);
        block = static_cast<int>(start / MemoryMap::BlockSize) + 1;
        offset = static_cast<int>(start % MemoryMap::BlockSize);
    }
    m_app.RetryGiveUp = false;
    m_report.ShowProgramDialog(false);
    m_app.RetryPending = false;

    const int count = static_cast<int>((m_length + 127) / 128);
    m_link.host.SetTransferProgressView(m_report.ProgressView());
    m_report.ShowProgress(QStringLiteral("Sending Hex File - ") + m_job.FilePath, count);
    m_app.ProgressCounter = 0;
    m_report.SetProgressStatus(QStringLiteral("Preparing to send file."));
    m_link.platform.loop.Yield();
    m_link.Status(QStringLiteral(" File is being Sent."));
    m_link.host.Timer2().SetEnabled(true);

    // Every package with its CRC is ready before the first byte goes out, so the stop-and-wait
    // loop below only sends.
    m_table.clear();
    m_table.reserve(static_cast<size_t>(count));
    for (int n = 1; n <= count; ++n) {
        quint8 data[MemoryMap::BlockSize];
        for (quint8& b : data) {
            b = m_buffer.Block(block, offset);
            if (++offset > 127) {
                ++block;
                offset = 0;
            }
        }
        m_table.push_back(DataPackage(n, data));
        m_link.platform.loop.Yield();
    }

    // Opening the operation: the scale answers the command package with NAK when it is ready.
    // Stale input goes before the package is sent, not after: a scale that answers at once
    // would otherwise have its NAK thrown away with it.
    m_link.Drain();
    m_rx.RxArrived = false;
    m_link.Discard();
    SendCommand();
    m_report.SetProgressStatus(QStringLiteral("Waiting for signal arrived."));
    m_app.RetryCount = 0;
    bool quietResend = false;
    m_link.MarkTime();
    do {
        if (m_link.Elapsed() >= 2)
            NoteRetry();
        if (m_app.RetryPending) {
            m_app.RetryPending = false;
            SendCommand();
            m_link.MarkTime();
            m_report.SetProgressStatus(
                QStringLiteral("Waiting for signal arrived.(%1)").arg(m_app.RetryCount));
        }
        if (m_app.RetryGiveUp)
            return Fail(Failure::F1);
        m_link.Pass();
    } while (!(m_rx.RxCode == Ctl::NAK && m_rx.RxArrived));

    if (m_app.RetryGiveUp) { // a Cancel came together with the NAK
        Closing();
        return TransferEnd::Failed;
    }
    m_rx.RxArrived = false;
    m_app.RetryPending = false;
    m_app.RetryCount = 0;
    m_app.TransferStartTime = m_link.platform.clock.Seconds();
    m_link.host.Timer3().SetEnabled(true);
    m_report.SetProgressStatus(QStringLiteral(" File is being Sent."));

    // Sending the packages, each until the scale accepts it.
    for (int n = 1; n <= count; ++n) {
        m_app.ProgressCounter = n;
        m_link.Drain();
        m_link.Discard();
        m_rx.RxArrived = false;
        SendPackage(n);
        m_link.MarkTime();
        for (;;) {
            do {
                if (m_link.Elapsed() > 1)
                    NoteRetry();
                if (m_app.RetryPending) {
                    if (!quietResend)
                        m_report.SetProgressStatus(
                            QStringLiteral("Resending current package.(%1times)")
                                .arg(m_app.RetryCount));
                    else
                        quietResend = false;
                    m_app.RetryPending = false;
                    m_link.Drain();
                    m_link.Discard();
                    m_rx.RxArrived = false;
                    SendPackage(n);
                    m_link.MarkTime();
                }
                if (m_app.RetryGiveUp)
                    return Fail(Failure::F2);
                m_link.Pass();
            } while (!(m_rx.RxArrived && IsReply(m_rx.RxCode)));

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
                m_app.RetryCount = static_cast<qint16>(m_app.RetryCount + 1);
                if (m_app.RetryCount > 15) {
                    m_app.RetryGiveUp = true;
                    return Fail(Failure::F2);
                }
                m_app.RetryPending = true;
                m_link.Discard();
                m_rx.RxArrived = false;
                continue;
            }
            if (code == Ctl::ESC) {
                // The scale is busy: it says NAK when it can take the package again.
                m_link.Discard();
                m_rx.RxArrived = false;
                do {
                    if (m_link.Elapsed() > 1)
                        NoteRetry();
                    if (m_app.RetryGiveUp)
                        return Fail(Failure::F2);
                    m_link.Pass();
                } while (!(m_rx.RxCode == Ctl::NAK && m_rx.RxArrived));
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

    // Ending the data: EOT until the scale acknowledges it.
    m_link.Drain();
    m_link.Discard();
    m_link.Send(Ctl::EOT);
    m_link.MarkTime();
    do {
        if (m_link.Elapsed() >= 1)
            NoteRetry();
        if (m_app.RetryPending) {
            m_app.RetryPending = false;
            m_link.Drain();
            m_link.Discard();
            m_link.Send(Ctl::EOT);
            m_rx.RxArrived = false;
            m_link.MarkTime();
        }
        if (m_app.RetryGiveUp) {
            Fail(Failure::F4);
            break;
        }
        m_link.Pass();
    } while (!(m_rx.RxCode == Ctl::ACK && m_rx.RxArrived));

    const bool completed = !m_app.RetryGiveUp;
    if (completed) {
        m_link.Box(ProgramTexts::Completed, MsgIcon::None);
        m_link.Status(QStringLiteral(" File has been sent."));
        m_link.host.Timer2().SetEnabled(true);
    }
    Closing();
    return completed ? TransferEnd::Completed : TransferEnd::Failed;
}

void Programming::SendCommand() {
    if (m_job.BufferFormat == 1)
        m_link.SendCommandPackage(0, {}, {});
    else
        m_link.SendCommandPackage(1, m_job.DeviceStart, QString::number(m_length, 16).toUpper());
}

void Programming::SendPackage(int n) {
    for (quint8 b : m_table[static_cast<size_t>(n - 1)])
        m_link.Send(b);
}

TransferEnd Programming::Fail(Failure f) {
    m_link.Drain();
    m_link.Send(Ctl::CAN);
    const bool plain = f == Failure::F3 || f == Failure::F4;
    m_link.Box(ProgramTexts::Error, plain ? MsgIcon::None : MsgIcon::Exclamation);
    m_link.host.SetStatus(f == Failure::F1 ? QStringLiteral("Status:  ") : kStatusPrefix);
    if (f == Failure::F4)
        return TransferEnd::Failed; // Closing follows
    m_report.HideProgress();
    m_report.ShowProgramDialog(true);
    m_app.BusyFlag = false;
    return TransferEnd::Failed;
}

void Programming::Closing() {
    m_report.HideProgress();
    m_report.ShowProgramDialog(false);
    m_link.host.ShowMainWindow(true);
    for (const char* name :
         {"mnuAbout", "mnuSettings", "mnuProgram", "Settings", "ClearBuffer", "SendHexFile"})
        m_link.host.SetCommandEnabled(QString::fromLatin1(name), true);
    // The port stays open, so the status and connection lines keep telling the truth about it;
    // the clock line goes on with it.
    m_link.host.Timer2().SetEnabled(true);
    m_app.BusyFlag = false;
}

} // namespace

TransferEnd ProgramOverSerial(SerialLink& link, ProgramReport& report, const ProgramJob& job,
                              const ProgrammerBuffer& buffer) {
    return Programming(link, report, job, buffer).Run();
}

void CancelTransfer(SerialLink& link, ProgramReport& report,
                    const std::function<void()>& closeSockets) {
    const MsgAnswer answer =
        link.platform.dialogs.Message(QStringLiteral("Stop sending file?"),
                                      QStringLiteral("Click 'ok' exit,click 'cancel' ignore."),
                                      MsgIcon::Question, MsgButtons::OkCancel);
    if (answer != MsgAnswer::Ok)
        return;
    if (link.app.TransportType == 1) {
        // Twice, a second apart, so that one lost byte does not leave the scale waiting.
        for (int i = 0; i < 2; ++i) {
            link.WaitOneSecond();
            link.Drain();
            link.Send(Ctl::CAN);
        }
    } else {
        link.platform.loop.Yield();
        if (closeSockets)
            closeSockets();
    }
    report.HideProgress();
    link.host.ShowMainWindow(true);
    link.host.SetStatus(kStatusPrefix);
    for (const char* name :
         {"mnuProgram", "SendHexFile", "mnuClear", "ClearBuffer", "mnuAbout", "mnuFileExit"})
        link.host.SetCommandEnabled(QString::fromLatin1(name), true);
    link.app.RetryGiveUp = true;
    link.app.BusyFlag = false;
}
