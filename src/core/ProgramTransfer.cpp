// ProgramTransfer: the start, refusal, end and Cancel of a programming transfer on the window.
#include "ProgramTransfer.h"

#include "Texts.h"

namespace {

// This helper only ever enables the named commands; disabling is left to others.
void EnableCommands(MainHost& host, std::initializer_list<const char*> names) {
    for (const char* name : names)
        host.SetCommandEnabled(QString::fromLatin1(name), true);
}

} // namespace

void RefuseNumber(MainHost& host, Dialogs& dialogs) {
    const QString text = QStringLiteral("number false!");
    host.SetStatus(kStatusPrefix + text);
    // Restarting Timer2 gives the error its full period on the status line before the idle prefix
    // returns.
    host.Timer2().Restart();
    dialogs.Message(text, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

void BeginProgramTransfer(AppState& app, MainHost& host, ProgramReport& report, EventLoop& loop,
                          const TransferStart& start) {
    // BusyFlag is set first, and a give-up left from an earlier Cancel is cleared before anything
    // else runs.
    app.BusyFlag = true;
    app.RetryGiveUp = false;
    report.ShowProgramDialog(false);
    // The progress view is handed to the host before the dialog is shown, so the first Timer3 tick
    // already has fields to write into.
    host.SetTransferProgressView(report.ProgressView());
    report.ShowProgress(start.title, start.barMaximum);
    app.ProgressCounter = 0;
    report.SetProgressStatus(start.status);
    loop.Yield();
}

void EndProgramTransfer(AppState& app, MainHost& host, ProgramReport& report,
                        const QString& status) {
    report.HideProgress(); // keeps the dialog from coming back to the front
    report.ShowProgramDialog(false);
    host.ShowMainWindow(true);
    // This set includes settings but not clear or exit. EndCancelledTransfer enables a different
    // set.
    EnableCommands(
        host, {"mnuAbout", "mnuSettings", "mnuProgram", "Settings", "ClearBuffer", "SendHexFile"});
    // An empty `status` leaves whatever the status line already says.
    if (!status.isEmpty())
        host.SetStatus(status);
    host.Timer2().SetEnabled(true);
    app.BusyFlag = false;
}

bool AskToStopSending(Dialogs& dialogs) {
    return dialogs.Message(QStringLiteral("Stop sending file?"),
                           QStringLiteral("Click 'ok' exit,click 'cancel' ignore."),
                           MsgIcon::Question, MsgButtons::OkCancel) == MsgAnswer::Ok;
}

// Unlike the normal end, this does not hide the program dialog or turn Timer2 back on. Setting
// RetryGiveUp also makes TransferProgressTick stop Timer3 at its next tick.
void EndCancelledTransfer(AppState& app, MainHost& host, ProgramReport& report) {
    report.HideProgress();
    host.ShowMainWindow(true);
    host.SetStatus(kStatusPrefix);
    EnableCommands(
        host, {"mnuProgram", "SendHexFile", "mnuClear", "ClearBuffer", "mnuAbout", "mnuFileExit"});
    app.RetryGiveUp = true;
    app.BusyFlag = false;
}
