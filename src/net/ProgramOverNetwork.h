// ProgramOverNetwork: stores the programmer buffer as one file on the scale's file-transfer server.
#pragma once

#include "FtpClient.h"
#include "ScaleFileNames.h"
#include "core/MainHost.h"
#include "core/ProgramReport.h"
#include "core/Throughput.h"
#include "image/ProgramJob.h"

#include <functional>

/// What the network programming works with: the services, shared state, the main window, the
/// client on the network session's two sockets, and the session log.
struct NetworkLink {
    Services services;
    AppState& app;
    MainHost& host;
    FtpClient& client;
    /// Writes one line of `kind` to the session log; unset: nothing is logged.
    std::function<void(const QString& kind, const QString& text)> Log;
    /// Why the last transfer failed, with what to try next (FailureCauses); empty after one
    /// that completed.
    QString cause{};
    /// What the last transfer that completed moved, and how fast.
    Throughput throughput{};
};

namespace NetworkTexts {
inline const QString Connecting = QStringLiteral("Connectting to scale.");
inline const QString Sending = QStringLiteral(" File is being Sent.");
inline const QString Over = QStringLiteral("Status: Connection is over.");
inline const QString UnknownKind =
    QStringLiteral("Only .hex, .bin and .txb files can be sent to the scale.");
} // namespace NetworkTexts

/// Logs into the scale, stores the buffer's DataLength bytes under the remote name the job's
/// file gives and logs out. The completion box only after the scale's "221"; "Status: Connection is
/// over." however it ends. A file of unknown kind or a Device Start that is not hexadecimal is
/// refused before any connection.
TransferEnd ProgramOverNetwork(NetworkLink& link, ProgramReport& report, const ProgramJob& job,
                               const ProgrammerBuffer& buffer);

/// The progress dialog's Cancel over the network: asks first; then resets the data connection and
/// closes the command connection, so the step the transfer waits on fails at once and the scale
/// keeps no part of the file, and gives the main window back.
void CancelNetworkTransfer(NetworkLink& link, ProgramReport& report);
