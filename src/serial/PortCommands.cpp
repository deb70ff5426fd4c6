// PortCommands: open, close and erase, with the menus, lines and indicator they switch.
#include "PortCommands.h"

#include "core/CommandSwitches.h"

void OpenPortCommand(SerialLink& link) {
    if (link.app.BusyFlag)
        return;
    MainHost& host = link.host;
    const QString error = link.port.Open();
    if (!error.isEmpty()) {
        link.Box(error, MsgIcon::Exclamation);
        return;
    }
    ShowPortOpen(host);
    host.SetCommandEnabled(QStringLiteral("mnuSettings"), false);
    host.SetCommandEnabled(QStringLiteral("Settings"), false);
    host.SetConnectionLine(QStringLiteral("Settings: ") + link.port.Settings());
    host.StartClock();
    link.Status(QStringLiteral("Port is opened."));
    host.Timer2().SetEnabled(true);
}

void ClosePortCommand(SerialLink& link) {
    if (link.app.BusyFlag)
        return;
    MainHost& host = link.host;
    link.port.Close(); // closing an open port cannot fail
    ShowPortClosed(host);
}

void EraseCommand(SerialLink& link) {
    link.SendCommandPackage(CommandCode::Erase, {}, {});
}
