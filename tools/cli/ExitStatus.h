// ExitStatus: flashkit-cli's exit statuses, one per kind of failure, and their description.
#pragma once

#include <QString>

/// What a production script can tell apart from the exit status alone. Keep the README's table
/// in step with kExitStatusHelp.
namespace ExitStatus {
constexpr int Completed = 0;         ///< the scale confirmed the end
constexpr int Refused = 1;           ///< usage, or a file that cannot be used: nothing was sent
constexpr int PortNotOpened = 2;     ///< the port cannot be opened
constexpr int NoAnswer = 3;          ///< the scale did not answer (or not usably): retries used up
constexpr int ScaleCancelled = 4;    ///< the scale sent CAN
constexpr int NoEndConfirmation = 5; ///< the scale never acknowledged the end (EOT)
constexpr int PortLost = 6;          ///< the port went away or failed during the transfer
constexpr int NetworkFailed = 7;     ///< Ethernet: the scale's server refused, failed or was silent
constexpr int SignalBase = 128;      ///< stopped by signal N: 128 + N (130 SIGINT, 143 SIGTERM)
} // namespace ExitStatus

inline const QString kExitStatusHelp = QStringLiteral(
    "Exit status:\n"
    "  0    the scale confirmed the end of the transfer\n"
    "  1    usage error or a file that cannot be used (nothing was sent), or a receive file\n"
    "       that stopped taking data\n"
    "  2    the port cannot be opened\n"
    "  3    no answer from the scale: its retries were used up\n"
    "  4    the scale cancelled the transfer (it sent CAN)\n"
    "  5    no end confirmation: the scale did not acknowledge the end\n"
    "  6    the port went away during the transfer (adapter pulled, line hung up, line error)\n"
    "  7    over Ethernet: the scale's file server refused, stopped answering or could not be\n"
    "       reached before the logout was confirmed (special: a scale's last round failed)\n"
    "  130  stopped by SIGINT (Ctrl-C), 143 stopped by SIGTERM: the scale is told CAN first\n"
    "Every status other than 0 comes with its reason on standard error, also with --quiet.");
