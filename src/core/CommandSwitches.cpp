// CommandSwitches: which commands each switch turns on and off.
#include "CommandSwitches.h"

#include "MainHost.h"
#include "Texts.h"

// Each command is switched together with its toolbar twin (mnuLoadFile with OpenHexFile, mnuClear
// with ClearBuffer, mnuProgram with SendHexFile). Load ends up in the opposite state to the other
// two pairs, and ShowPortOpen relies on that to tell whether a file is loaded.
void ShowBufferLoaded(MainHost& host, bool loaded) {
    host.SetCommandEnabled(QStringLiteral("mnuLoadFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("OpenHexFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("mnuClear"), loaded);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), loaded);
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), loaded);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), loaded);
}

// This only turns commands off. Nothing in this file turns these six back on.
void BlockNetworkCommands(MainHost& host) {
    for (const char* name :
         {"mnuFile", "mnuSpMode", "mnuFlash", "OpenHexFile", "SendHexFile", "ClearBuffer"})
        host.SetCommandEnabled(QString::fromLatin1(name), false);
}

// Whether a file is loaded is read from Load being disabled, so this is only correct after
// ShowBufferLoaded has run. Under HeadlessHost, CommandEnabled always answers true, so Program
// stays off there.
void ShowPortOpen(MainHost& host) {
    host.SetCommandEnabled(QStringLiteral("mnuOpenPort"), false);
    host.SetCommandEnabled(QStringLiteral("mnuClosePort"), true);
    // A loaded file (Load is then unavailable) can be programmed at once.
    const bool loaded = !host.CommandEnabled(QStringLiteral("mnuLoadFile"));
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), loaded);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), loaded);
    host.ShowConnected(true);
}

void ShowPortClosed(MainHost& host) {
    host.SetCommandEnabled(QStringLiteral("mnuClosePort"), false);
    host.SetCommandEnabled(QStringLiteral("mnuOpenPort"), true);
    host.SetCommandEnabled(QStringLiteral("mnuSettings"), true);
    host.SetCommandEnabled(QStringLiteral("Settings"), true);
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), false);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), false);
    host.ShowConnected(false);
    host.SetStatus(kStatusPrefix + QStringLiteral("Port is closed."));
    // Under HeadlessHost, Timer2's tick puts the status back to kStatusPrefix and then disables
    // itself, so "Port is closed." is cleared once after that timer fires.
    host.Timer2().SetEnabled(true);
    host.SetConnectionLine(QStringLiteral("Settings: "));
    host.StopClock();
}
