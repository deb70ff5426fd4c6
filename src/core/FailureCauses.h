// FailureCauses: why a transfer or read failed and what to try next, in the operator's words, for
// the failure box's details, the session log and flashkit-cli's error line alike.
#pragma once

#include <QString>

namespace FailureCauses {

/// The scale never answered the command package that opens a programming transfer.
QString NoAnswerAtCommand();
/// No usable answer to package `n` of `count` after the retries.
QString NoAnswerAtPackage(int n, int count);
/// The scale refused package `n` of `count` (NAK) until the retries were used up.
QString RefusedPackage(int n, int count);
/// The scale sent CAN while package `n` of `count` was on its way.
QString ScaleCancelledAt(int n, int count);
/// All `count` packages were acknowledged, the end (EOT) never was.
QString NoEndConfirmation(int count);
/// The progress dialog's Cancel, or flashkit-cli's stop signal.
QString StoppedByOperator();
/// The serial adapter went away (pulled, hung up); `error` is what the port said.
QString AdapterRemoved(const QString& error);

/// A read: no usable frame after the retries; `frames` frames had arrived whole.
QString NoAnswerReading(int frames);
/// A read: the scale cancelled after `frames` frames.
QString ScaleCancelledReading(int frames);
/// A read: frame `got` came where frame `expected` belonged (sequence numbers modulo 128).
QString FrameOutOfSequence(int got, int expected);
/// A read: the receive file stopped taking data.
QString ReceiveFileFailed(const QString& error);

/// The network: no connection or no welcome from the scale at `host`; `why` the client's note.
QString NoConnection(const QString& host, const QString& why);
/// The network: the scale's reply that refused the login.
QString LoginRefused(const QString& reply);
/// The network: the scale's reply (or what happened instead) that refused the file `name`.
QString FileRefused(const QString& name, const QString& reply);
/// The network: the file was stored but the logout was not confirmed.
QString LogoutNotConfirmed(const QString& reply);

/// A cause on one line, for a log line or an error line: its sentences joined by blanks.
inline QString OneLine(QString cause) {
    return cause.replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace FailureCauses
