// ProgramOverSerial: writes the programmer buffer into the scale's flash over the serial line.
#pragma once

#include "SerialLink.h"
#include "core/ProgramReport.h"

struct ProgramJob;
struct ProgrammerBuffer;
class TransferProgressView;

/// The programming transfer: builds every package first, announces the operation with one
/// command package, waits for the scale's NAK, sends the packages one at a time (each ACKed,
/// NAK or a time-out resends, ESC waits for NAK, CAN aborts), ends with EOT. Sixteen attempts per
/// package, command package or EOT. Reports through `report`, message boxes and the status line.
TransferEnd ProgramOverSerial(SerialLink& link, ProgramReport& report, const ProgramJob& job,
                              const ProgrammerBuffer& buffer);

/// The progress dialog's Cancel over the serial line: asks first; then tells the scale CAN twice a
/// second apart, gives the main window back and makes the running transfer give up at its next
/// look.
void CancelTransfer(SerialLink& link, ProgramReport& report);
