// CommandSwitches: which commands each switch turns on and off.
#include "CommandSwitches.h"

#include "MainHost.h"

void ShowBufferLoaded(MainHost& host, bool loaded) {
    host.SetCommandEnabled(QStringLiteral("mnuLoadFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("OpenHexFile"), !loaded);
    host.SetCommandEnabled(QStringLiteral("mnuClear"), loaded);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), loaded);
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), loaded);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), loaded);
}

void BlockNetworkCommands(MainHost& host) {
    for (const char* name :
         {"mnuFile", "mnuSpMode", "mnuFlash", "OpenHexFile", "SendHexFile", "ClearBuffer"})
        host.SetCommandEnabled(QString::fromLatin1(name), false);
}
