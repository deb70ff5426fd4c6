// ReadOverSerial: start request, frame checks and answers, the receive file.
#include "ReadOverSerial.h"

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

QString Rereceiving(int count) {
    return QStringLiteral(" Rereceiving current package.(%1times)").arg(count);
}

} // namespace

TransferEnd ReadOverSerial(SerialLink& link, QIODevice& file) {
    AppState& app = link.app;
    RxState& rx = link.rx;
    FramesExpected expecting(link.receiver);
    const auto abort = [&](bool clearStatus) {
        link.Drain();
        link.Send(Ctl::CAN);
        link.Box(ReadTexts::Error, MsgIcon::Exclamation);
        if (clearStatus)
            link.host.SetStatus(QString());
        return TransferEnd::Failed;
    };

    link.Status(QStringLiteral(" File is ready for being received."));
    app.RetryCount = 0;
    int timeout = 2;
    app.RetryGiveUp = false;
    app.RetryPending = false;
    int expected = 1;

    for (;;) {
        // Start request: NAK asks for the next frame, or for the last one again. What is waiting
        // is dropped before the NAK goes out, so the first bytes of the answer are kept.
        link.Drain();
        link.Discard();
        rx.RxArrived = false;
        link.Send(Ctl::NAK);
        link.MarkTime();

        for (;;) {
            do {
                if (link.Elapsed() >= timeout)
                    NoteRetry(app, link.platform.clock);
                if (app.RetryPending) {
                    link.Status(Rereceiving(app.RetryCount));
                    app.RetryPending = false;
                    link.Drain();
                    link.Discard();
                    link.Send(Ctl::NAK);
                    link.MarkTime();
                }
                if (app.RetryGiveUp)
                    return abort(true);
                link.Pass();
            } while (!(rx.RxArrived &&
                       (rx.RxCode == 1 || rx.RxCode == Ctl::EOT || rx.RxCode == Ctl::CAN)));

            rx.RxArrived = false;
            timeout = 2;
            if (rx.RxCode == Ctl::EOT) {
                timeout = 1;
                app.RetryCount = 0;
                for (int i = 0; i < 2; ++i) {
                    link.MarkTime();
                    while (link.Elapsed() < timeout)
                        link.Pass();
                    link.Drain();
                    link.Send(Ctl::ACK);
                }
                link.Box(ReadTexts::Succeed, MsgIcon::Exclamation);
                link.platform.loop.Yield();
                return TransferEnd::Completed;
            }
            if (rx.RxCode == Ctl::CAN) {
                link.Drain();
                link.Send(Ctl::CAN);
                link.Box(ReadTexts::Error, MsgIcon::Exclamation);
                return TransferEnd::Failed;
            }

            // A frame. A short frame only refreshes the start of RxFrame, so it is never taken
            // for data: its stale remainder could otherwise pass the checks.
            const bool good = link.receiver.LastFrameWasData() && FrameIsGood(rx.RxFrame);
            if (good && rx.RxFrame[0] == expected) {
                link.Status(QStringLiteral(" Receiving is in gear."));
                app.RetryCount = 0;
                const char* data = reinterpret_cast<const char*>(rx.RxFrame.data() + 2);
                if (file.write(data, 128) != 128) {
                    link.Drain();
                    link.Send(Ctl::CAN);
                    link.Box(
                        QStringLiteral("Cannot write the receive file: %1").arg(file.errorString()),
                        MsgIcon::Exclamation);
                    return TransferEnd::Failed;
                }
                expected = (expected + 1) % 128;
                link.Drain();
                link.Discard();
                link.Send(Ctl::ACK);
                rx.RxArrived = false;
                app.RetryPending = false;
                // The next frame's wait starts now, not at the last NAK.
                link.MarkTime();
                continue;
            }
            if (good && (rx.RxFrame[0] + 1) % 128 == expected) {
                // The scale missed our ACK and sent the frame again: confirm it, keep nothing.
                app.RetryCount = static_cast<qint16>(app.RetryCount + 1);
                if (app.RetryCount > 15) { // a scale that repeats for ever must not hold us
                    app.RetryGiveUp = true;
                    return abort(true);
                }
                link.Status(Rereceiving(app.RetryCount));
                link.Drain();
                link.Discard();
                link.Send(Ctl::ACK);
                app.RetryPending = false;
                rx.RxArrived = false;
                link.MarkTime();
                continue;
            }
            if (good) {
                app.RetryPending = false;
                rx.RxArrived = false;
                link.Drain();
                link.Send(Ctl::CAN);
                link.Box(ReadTexts::Error, MsgIcon::Exclamation);
                return TransferEnd::Failed;
            }
            app.RetryCount = static_cast<qint16>(app.RetryCount + 1);
            if (app.RetryCount > 15) {
                app.RetryGiveUp = true;
                return abort(true);
            }
            link.Status(Rereceiving(app.RetryCount));
            app.RetryPending = false;
            break; // back to the start request: NAK asks for the frame again
        }
    }
}

TransferEnd RunRead(SerialLink& link, const QString& deviceStart, const QString& deviceEnd,
                    const std::function<void(const QString& path)>& showDump) {
    if (link.app.BusyFlag)
        return TransferEnd::Refused;
    const auto start = HexValue(deviceStart);
    const auto end = HexValue(deviceEnd);
    if (!start || !end) {
        // The fields report such text as it is typed; reading an unknown range helps nobody.
        link.Status(QStringLiteral("number false!"));
        link.host.Timer2().Restart();
        return TransferEnd::Refused;
    }

    FileDialogRequest request;
    request.title = QStringLiteral("Save");
    request.filter = QStringLiteral("hex format (*.hex)|*.hex");
    request.initialName = QStringLiteral("untitled.hex");
    request.overwritePrompt = true;
    const std::optional<QString> path = link.platform.dialogs.SaveFile(request);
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
    link.SendCommandPackage(17, SixHex(*start), SixHex(length));
    TransferEnd result = ReadOverSerial(link, file);
    if (result == TransferEnd::Completed) {
        if (file.commit()) {
            link.Status(QStringLiteral(" File has been received."));
            link.host.Timer2().SetEnabled(true);
        } else {
            link.Box(QStringLiteral("Cannot write %1: %2").arg(*path, file.errorString()),
                     MsgIcon::Exclamation);
            result = TransferEnd::Failed;
        }
    } else {
        file.cancelWriting();
    }
    link.app.BusyFlag = false;
    // Only data that arrived whole is shown; after a failure there is nothing to look at.
    if (result == TransferEnd::Completed && showDump)
        showDump(*path);
    return result;
}
