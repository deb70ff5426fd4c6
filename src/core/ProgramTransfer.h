// ProgramTransfer: how the window starts, refuses, ends and cancels a programming transfer,
// whatever the transport.
#pragma once

#include "AppState.h"
#include "MainHost.h"
#include "ProgramReport.h"
#include "platform/Platform.h"

#include <QString>

/// Refuses a Run or Read whose address cannot be read: "number false!" on the status line (the
/// status timer clears it again) and in a box, because the main window is hidden or disabled
/// behind the dialog the operator pressed Run in.
void RefuseNumber(MainHost& host, Dialogs& dialogs);

/// The progress dialog as a programming transfer opens it: `title` over a bar of `barMaximum`
/// steps, and the first thing it says.
struct TransferStart {
    QString title;
    int barMaximum = 0;
    QString status;
};

/// Starts a programming transfer on the window: busy, no give-up left from an earlier Cancel, the
/// program dialog hidden and the progress dialog shown as `start` says, the progress counter at
/// 0; yields once so the dialog paints before the transfer's first step.
void BeginProgramTransfer(AppState& app, MainHost& host, ProgramReport& report, EventLoop& loop,
                          const TransferStart& start);

/// However a programming transfer ended: both dialogs hidden, the main window back with its
/// program, settings and buffer commands, the status timer on, not busy. A non-empty `status`
/// goes on the status line.
void EndProgramTransfer(AppState& app, MainHost& host, ProgramReport& report,
                        const QString& status = {});

/// The progress dialog's Cancel asks first; true when the operator confirms.
bool AskToStopSending(Dialogs& dialogs);

/// The window after a confirmed Cancel, once the transport has stopped: the main window back
/// with its commands, the idle status line, and the give-up flag the running transfer finds at
/// its next look.
void EndCancelledTransfer(AppState& app, MainHost& host, ProgramReport& report);
