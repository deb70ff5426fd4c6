// SerialLink: what the serial transfers share, and the few waits every transfer step is made of.
#pragma once

#include "Packages.h"
#include "ReceiveHandler.h"
#include "core/AppState.h"
#include "core/MainHost.h"
#include "core/ProgramReport.h"
#include "core/Throughput.h"
#include "platform/Platform.h"

#include <functional>

/// Why a transfer ended without the scale's confirmation, for front ends that tell failures
/// apart (flashkit-cli's exit status); the operator has seen the same in the box.
enum class TransferFailure {
    None,              ///< not failed (yet)
    NoAnswer,          ///< the retries were used up, or the scale's answers could not be used
    ScaleCancelled,    ///< the scale sent CAN
    NoEndConfirmation, ///< the scale never acknowledged the end (EOT)
    ReceiveFile,       ///< the receive file stopped taking data
};

/// The serial link as the transfers and port commands use it: the services and the port, shared
/// state, receive handler and main window, plus the waits that keep a transfer from spinning.
/// SerialSession builds it.
struct SerialLink {
    Services services;
    SerialPort& port;
    AppState& app;
    RxState& rx;
    ReceiveHandler& receiver;
    MainHost& host;
    /// Why the last transfer failed; each transfer clears it when it starts.
    TransferFailure failure = TransferFailure::None;
    /// The same in the operator's words, with what to try next (FailureCauses); empty when the
    /// last transfer did not fail.
    QString cause{};
    /// Why a transfer is being given up from outside (the operator's stop, the adapter gone):
    /// the transfer that ends on it tells this instead of "no answer". Cleared as each starts.
    QString stopCause{};

    /// Whole seconds since the last granted retry (`LastRetryTime`).
    qint64 Elapsed() const;
    void MarkTime();

    /// One pass of a waiting loop: blocks until an event arrives or the second counter moves on
    /// (the only moment a time-out can fall due), then stays put while the receive handler is
    /// still collecting a frame, as the handler's own wait would keep the transfer suspended.
    void Pass();
    void Settle();
    /// Waits until the port's output queue is empty (but not for ever, see kDrainLimitMs).
    void Drain();

    /// Waits until `arrived` holds. Whenever `timeoutSeconds` whole seconds pass without that, a
    /// retry is counted against the one limit (NoteRetry); a granted retry calls `resend`, which
    /// sends the request again, and the time-out starts anew. Without `resend` retries are only
    /// counted. False when the retries are used up (or something else gave the transfer up).
    bool AwaitReply(int timeoutSeconds, const std::function<bool()>& arrived,
                    const std::function<void()>& resend = {});
    /// Counts a rejected answer (a NAK, a bad frame) against the same limit; false when that
    /// used the retries up.
    bool CountRejection();

    /// Ends a transfer on our side: CAN onto the wire once the queue is empty, and drained
    /// before the box, so that closing the port afterwards cannot drop it. Notes `why` and
    /// `details` (the box's detailed text). Always Failed.
    TransferEnd EndWithCan(const QString& text, MsgIcon icon, TransferFailure why,
                           const QString& details);
    /// The cause of a transfer that ran out of tries: the outside stop if there was one,
    /// otherwise `noAnswer`.
    QString GiveUpCause(const QString& noAnswer) const {
        return stopCause.isEmpty() ? noAnswer : stopCause;
    }
    /// What the last transfer that completed moved, and how fast; empty after one that failed.
    Throughput throughput{};
    /// A read took its `frames`-th frame whole and in sequence (for the read dialog's Counter
    /// and flashkit-cli's progress); unset: nobody follows the read.
    std::function<void(int frames)> FrameReceived{};

    /// Starts a transfer's record afresh.
    void ClearFailure() {
        failure = TransferFailure::None;
        cause.clear();
        stopCause.clear();
        throughput = {};
    }

    /// Sends a command package once the output queue is empty; false when an address text is
    /// not hexadecimal (nothing is sent).
    bool SendCommandPackage(int code, const QString& first, const QString& second);
    void Discard() { receiver.DiscardInput(); }
    void Send(quint8 byte) { SendByte(port, byte); }
    void Status(const QString& message);
    void Box(const QString& text, MsgIcon icon, const QString& details = {});
    /// Waits, in the event loop, until at least one whole second has passed from now.
    void WaitOneSecond();
};

/// The failure class a transfer's record gets for how `link`'s last transfer failed.
QString SerialFailureClass(const SerialLink& link);
