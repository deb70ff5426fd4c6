// ProgramOverSerial: writes the programmer buffer into the scale's flash over the serial line.
#pragma once

#include "SerialLink.h"

#include <functional>

struct ProgramJob;
struct ProgrammerBuffer;
class TransferProgressView;

/// The progress dialog ("Send File") and the program dialog as a programming transfer drives
/// them; abstract so the transfer runs under tests and benchmarks without widgets.
class ProgramReport {
public:
    virtual ~ProgramReport() = default;
    /// Shows the progress dialog for a new transfer: title line, bar maximum, bar at 0, the time
    /// and amount fields empty; it keeps itself in front until HideProgress.
    virtual void ShowProgress(const QString& title, int barMaximum) = 0;
    /// The dialog's status field.
    virtual void SetProgressStatus(const QString& text) = 0;
    virtual void HideProgress() = 0;
    virtual void ShowProgramDialog(bool shown) = 0;
    /// The fields the once-a-second progress display writes.
    virtual TransferProgressView* ProgressView() = 0;
};

/// The programming transfer: builds every package first, announces the operation with one
/// command package, waits for the scale's NAK, sends the packages one at a time (each ACKed,
/// NAK or a time-out resends, ESC waits for NAK, CAN aborts), ends with EOT. Sixteen attempts per
/// package, command package or EOT. Reports through `report`, message boxes and the status line.
TransferEnd ProgramOverSerial(SerialLink& link, ProgramReport& report, const ProgramJob& job,
                              const ProgrammerBuffer& buffer);

/// The progress dialog's Cancel: asks first; then tells the scale CAN twice a second apart (or
/// closes the network sockets through `closeSockets`), gives the main window back and makes the
/// running transfer give up at its next look.
void CancelTransfer(SerialLink& link, ProgramReport& report,
                    const std::function<void()>& closeSockets);

namespace ProgramTexts {
inline const QString Completed = QStringLiteral("Transmission is completed.");
inline const QString Error = QStringLiteral("Transmission is error.");
} // namespace ProgramTexts
