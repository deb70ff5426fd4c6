// ReadOverSerial: start request, frame checks and answers, the receive file.
#include "ReadOverSerial.h"

#include "core/FailureCauses.h"
#include "core/JobRecord.h"
#include "core/ProgramTransfer.h"
#include "image/AddressText.h"

#include <QFileInfo>
#include <QSaveFile>

namespace {

/// Keeps the receive handler restarting the retry clock at each frame while a read runs.
class FramesExpected {
public:
    explicit FramesExpected(ReceiveHandler& r) : m_r(r) { m_r.SetFramesExpected(true); }
    ~FramesExpected() { m_r.SetFramesExpected(false); }

private:
    ReceiveHandler& m_r;
};

// The read's record: what was written, by its checksum, once the file stands.
void EndReadRecord(JobTrace& trace, const SerialLink& link, TransferEnd result, const QString& path,
                   const QString& writeFailure) {
    if (result == TransferEnd::Completed) {
        SetJobFile(trace.Record(), path);
        trace.Record().sha256 = FileSha256Hex(path);
        trace.End(JobResults::Ok, link.throughput.bytes, link.throughput.ms);
        return;
    }
    trace.Record().fileSize = -1; // nothing was written
    if (!writeFailure.isEmpty())
        trace.End(JobResults::Failed, 0, 0, JobFailures::ReceiveFile, writeFailure);
    else if (link.stopCause == FailureCauses::StoppedByOperator())
        trace.End(JobResults::Cancelled, 0, 0, JobFailures::Stopped, link.cause);
    else
        trace.End(JobResults::Failed, 0, 0, SerialFailureClass(link), link.cause);
}

QString Rereceiving(int count) {
    return QStringLiteral(" Rereceiving current package.(%1times)").arg(count);
}

} // namespace

TransferEnd ReadOverSerial(SerialLink& link, QIODevice& file) {
    AppState& app = link.app;
    RxState& rx = link.rx;
    FramesExpected expecting(link.receiver);
    link.ClearFailure();
    int frames = 0; // frames that arrived whole and in sequence
    // The retries are used up: the operator's status line is emptied with the box.
    const auto giveUp = [&] {
        link.EndWithCan(ReadTexts::Error, MsgIcon::Exclamation, TransferFailure::NoAnswer,
                        link.GiveUpCause(FailureCauses::NoAnswerReading(frames)));
        link.host.SetStatus(QString());
        return TransferEnd::Failed;
    };
    // NAK asks for the next frame, or for the last one again. What is waiting is dropped before
    // the NAK goes out, so the first bytes of the answer are kept.
    const auto requestFrame = [&] {
        link.Drain();
        link.Discard();
        link.Send(Ctl::NAK);
    };
    // Confirms a frame, ours or a repeat, and starts the next frame's wait now.
    const auto confirmFrame = [&] {
        link.Drain();
        link.Discard();
        link.Send(Ctl::ACK);
        app.RetryPending = false;
        rx.RxArrived = false;
        link.MarkTime();
    };

    link.Status(QStringLiteral(" File is ready for being received."));
    app.RetryCount = 0;
    app.RetryGiveUp = false;
    app.RetryPending = false;
    int expected = 1;
    const qint64 startMs = link.services.clock.SteadyMs();

    for (;;) {
        // Start request: the first frame, or a frame that came damaged.
        requestFrame();
        rx.RxArrived = false;
        link.MarkTime();

        for (;;) {
            const bool arrived = link.AwaitReply(
                2,
                [&] {
                    return rx.RxArrived &&
                           (rx.RxCode == 1 || rx.RxCode == Ctl::EOT || rx.RxCode == Ctl::CAN);
                },
                [&] {
                    link.Status(Rereceiving(app.RetryCount));
                    requestFrame();
                });
            if (!arrived)
                return giveUp();

            rx.RxArrived = false;
            if (rx.RxCode == Ctl::EOT) {
                // Two ACKs a second apart, so that one lost byte does not leave the scale waiting.
                app.RetryCount = 0;
                for (int i = 0; i < 2; ++i) {
                    link.MarkTime();
                    while (link.Elapsed() < 1)
                        link.Pass();
                    link.Drain();
                    link.Send(Ctl::ACK);
                }
                link.throughput = {qint64(frames) * 128, link.services.clock.SteadyMs() - startMs};
                link.Box(ReadTexts::Succeed, MsgIcon::Exclamation);
                link.services.loop.Yield();
                return TransferEnd::Completed;
            }
            if (rx.RxCode == Ctl::CAN)
                return link.EndWithCan(ReadTexts::Error, MsgIcon::Exclamation,
                                       TransferFailure::ScaleCancelled,
                                       FailureCauses::ScaleCancelledReading(frames));

            // A frame. A short frame only refreshes the start of RxFrame, so it is never taken
            // for data: its stale remainder could otherwise pass the checks.
            const bool good = link.receiver.LastFrameWasData() && FrameIsGood(rx.RxFrame);
            if (good && rx.RxFrame[0] == expected) {
                link.Status(QStringLiteral(" Receiving is in gear."));
                app.RetryCount = 0;
                const char* data = reinterpret_cast<const char*>(rx.RxFrame.data() + 2);
                if (file.write(data, 128) != 128)
                    return link.EndWithCan(
                        QStringLiteral("Cannot write the receive file: %1").arg(file.errorString()),
                        MsgIcon::Exclamation, TransferFailure::ReceiveFile,
                        FailureCauses::ReceiveFileFailed(file.errorString()));
                expected = (expected + 1) % 128;
                ++frames;
                confirmFrame();
                if (link.FrameReceived)
                    link.FrameReceived(frames);
                continue;
            }
            if (good && (rx.RxFrame[0] + 1) % 128 == expected) {
                // The scale missed our ACK and sent the frame again: confirm it, keep nothing.
                // A scale that repeats for ever must not hold us.
                if (!link.CountRejection())
                    return giveUp();
                link.Status(Rereceiving(app.RetryCount));
                confirmFrame();
                continue;
            }
            if (good) {
                // A frame out of sequence: data is missing, nothing after it can be used.
                app.RetryPending = false;
                return link.EndWithCan(ReadTexts::Error, MsgIcon::Exclamation,
                                       TransferFailure::NoAnswer,
                                       FailureCauses::FrameOutOfSequence(rx.RxFrame[0], expected));
            }
            if (!link.CountRejection())
                return giveUp();
            link.Status(Rereceiving(app.RetryCount));
            app.RetryPending = false;
            break; // back to the start request: NAK asks for the frame again
        }
    }
}

QString ReadCounterText(qint64 deviceStart, int frames) {
    return SixHex(deviceStart + qint64(frames) * 128 - 1);
}

TransferEnd RunRead(SerialLink& link, const QString& deviceStart, const QString& deviceEnd,
                    const std::function<void(const QString& path)>& showDump) {
    if (link.app.BusyFlag)
        return TransferEnd::Refused;
    const auto start = HexValue(deviceStart);
    const auto end = HexValue(deviceEnd);
    if (!start || !end) {
        // The fields report such text as it is typed; reading an unknown range helps nobody.
        // The read dialog stays in front of the main window: the box says it there too.
        RefuseNumber(link.host, link.services.dialogs);
        return TransferEnd::Refused;
    }

    FileDialogRequest request;
    request.title = QStringLiteral("Save");
    request.filter = QStringLiteral("hex format (*.hex)|*.hex");
    request.initialName = QStringLiteral("untitled.hex");
    request.overwritePrompt = true;
    const std::optional<QString> path = link.services.dialogs.SaveFile(request);
    if (!path || path->isEmpty() || QFileInfo(*path).fileName() == QLatin1String("untitled.hex"))
        return TransferEnd::Refused;

    // A failed read must not cost the operator a file that was good before: the data goes to a
    // temporary file that replaces the chosen one only when the scale has confirmed the end.
    QSaveFile file(*path);
    if (!file.open(QIODevice::WriteOnly)) {
        link.Box(QStringLiteral("Cannot open %1 for writing: %2").arg(*path, file.errorString()),
                 MsgIcon::Exclamation);
        return TransferEnd::Refused;
    }

    link.app.BusyFlag = true;
    const qint64 length = qMax<qint64>(1, *end - *start + 1);
    JobRecord record = NewJobRecord(QStringLiteral("read"), QStringLiteral("serial"),
                                    ModelName(int(link.app.ModelIndex)));
    record.device = link.port.DeviceOf(link.port.PortNumber());
    record.lineSettings = link.port.Settings();
    record.flashStart = SixHex(*start);
    record.flashEnd = SixHex(*start + length - 1);
    SetJobFile(record, *path);
    JobTrace trace(link.app.Recorder, std::move(record));
    link.SendCommandPackage(CommandCode::Read, SixHex(*start), SixHex(length));
    TransferEnd result = ReadOverSerial(link, file);
    QString writeFailure;
    if (result == TransferEnd::Completed) {
        if (file.commit()) {
            link.Status(QStringLiteral(" File has been received."));
            link.host.Timer2().SetEnabled(true);
        } else {
            writeFailure = QStringLiteral("Cannot write %1: %2").arg(*path, file.errorString());
            link.Box(writeFailure, MsgIcon::Exclamation);
            result = TransferEnd::Failed;
        }
    } else {
        file.cancelWriting();
    }
    EndReadRecord(trace, link, result, *path, writeFailure);
    link.app.BusyFlag = false;
    // Only data that arrived whole is shown; after a failure there is nothing to look at.
    if (result == TransferEnd::Completed && showDump)
        showDump(*path);
    return result;
}
