// ProgramReport: what a programming transfer, over the serial line or the network, reports to its
// progress dialog, and how it ended.
#pragma once

#include <QString>

class TransferProgressView;

/// How a transfer ended, for the caller and for tests; the operator has been told already.
enum class TransferEnd {
    Completed, ///< the scale confirmed the end
    Failed,    ///< an error, a give-up or a Cancel ended it
    Refused,   ///< nothing was started: an input could not be used
};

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

namespace ProgramTexts {
inline const QString Completed = QStringLiteral("Transmission is completed.");
inline const QString Error = QStringLiteral("Transmission is error.");
} // namespace ProgramTexts
