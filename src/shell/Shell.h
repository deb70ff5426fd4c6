// Shell: the shared helpers of the application shell that need no window.
#pragma once

#include "AppState.h"
#include "MainHost.h"

class Clock;

/// Counts one retry: fifteen are granted, the sixteenth call gives up.
void NoteRetry(AppState& app, const Clock& clock);

/// True when `address` is 10.10.10.1 to 10.10.10.240, the range a PC on the scales' network uses.
bool CheckLocalAddress(const QString& address);

/// One tick of the transfer progress display (Timer3). `dataLength` is the buffer's DataLength.
void TransferProgressTick(const AppState& app, int dataLength, const Clock& clock,
                          TransferProgressView* view, Timer& timer3);

/// Switches the buffer commands: loaded, Clear and Program are on and Load is off; empty, the
/// other way round.
void ShowBufferLoaded(MainHost& host, bool loaded);

/// One tick of the progress window (Timer5): bar value and a caption such as "42%".
void ProgressWindowTick(const AppState& app, ProgressWindow& window);

/// The number-to-text form of a non-negative number: one leading blank (" 2").
inline QString NumberText(qint64 n) {
    return (n < 0 ? QString() : QStringLiteral(" ")) + QString::number(n);
}

inline const QString kStatusPrefix = QStringLiteral("Status: ");
