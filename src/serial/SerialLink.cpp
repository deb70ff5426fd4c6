// SerialLink: the waits, the reply-wait with retries and the CAN ending of the serial transfers.
#include "SerialLink.h"

#include "core/JobRecord.h"
#include "core/Retry.h"
#include "core/Texts.h"

qint64 SerialLink::Elapsed() const {
    return services.clock.Seconds() - app.LastRetryTime;
}

void SerialLink::MarkTime() {
    app.LastRetryTime = services.clock.Seconds();
}

void SerialLink::Pass() {
    services.loop.WaitForEvents(services.clock.MsToNextSecond());
    Settle();
}

void SerialLink::Settle() {
    services.loop.WaitUntil([this] { return !receiver.Collecting(); }, 1000);
}

void SerialLink::Drain() {
    WaitOutputDrained(port, services.loop, services.clock);
    Settle();
}

bool SerialLink::AwaitReply(int timeoutSeconds, const std::function<bool()>& arrived,
                            const std::function<void()>& resend) {
    do {
        if (Elapsed() >= timeoutSeconds)
            NoteRetry(app, services.clock);
        // A transfer given up (a Cancel while we waited) sends nothing more but its CAN.
        if (app.RetryGiveUp)
            return false;
        if (app.RetryPending && resend) {
            app.RetryPending = false;
            resend();
            MarkTime();
        }
        Pass();
    } while (!arrived());
    return true;
}

bool SerialLink::CountRejection() {
    NoteRetry(app, services.clock);
    return !app.RetryGiveUp;
}

TransferEnd SerialLink::EndWithCan(const QString& text, MsgIcon icon, TransferFailure why,
                                   const QString& details) {
    failure = why;
    cause = details;
    Drain();
    Send(Ctl::CAN);
    // The CAN must be on the wire before anything else happens: a front end that closes the
    // port after the box would otherwise drop it, and the scale would stay mid-job.
    Drain();
    Box(text, icon, details);
    return TransferEnd::Failed;
}

bool SerialLink::SendCommandPackage(int code, const QString& first, const QString& second) {
    Settle();
    return BuildCommandPackage(port, services.loop, services.clock, code, first, second);
}

void SerialLink::Status(const QString& message) {
    host.SetStatus(kStatusPrefix + message);
}

void SerialLink::Box(const QString& text, MsgIcon icon, const QString& details) {
    if (details.isEmpty())
        services.dialogs.Message(text, kAppTitle, icon, MsgButtons::Ok);
    else
        services.dialogs.MessageWithDetails(text, kAppTitle, icon, MsgButtons::Ok, details);
}

void SerialLink::WaitOneSecond() {
    const qint64 from = services.clock.Seconds();
    while (services.clock.Seconds() - from < 1)
        services.loop.WaitForEvents(services.clock.MsToNextSecond());
}

QString SerialFailureClass(const SerialLink& link) {
    if (!link.port.IsOpen())
        return JobFailures::PortLost;
    switch (link.failure) {
    case TransferFailure::ScaleCancelled:
        return JobFailures::ScaleCancelled;
    case TransferFailure::NoEndConfirmation:
        return JobFailures::NoEndConfirmation;
    case TransferFailure::ReceiveFile:
        return JobFailures::ReceiveFile;
    case TransferFailure::NoAnswer:
    case TransferFailure::None:
        break;
    }
    return JobFailures::NoAnswer;
}
