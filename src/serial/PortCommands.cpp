// PortCommands: open, close and erase, with the menus, lines and indicator they switch.
#include "PortCommands.h"

#include "core/CommandSwitches.h"
#include "core/FailureCauses.h"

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
    link.port.Close(); // closing an open port cannot fail
    ShowPortClosed(link.host);
}

void PortVanished(SerialLink& link, const QString& error) {
    // A transfer or read waiting on the line ends at its next look, with its own error, instead
    // of running into its time-outs on a port that is gone.
    if (link.app.BusyFlag) {
        link.app.RetryGiveUp = true;
        link.stopCause = FailureCauses::AdapterRemoved(error);
    }
    link.Discard(); // a frame half-way in can never complete now
    ShowPortClosed(link.host);
    link.Box(error, MsgIcon::Exclamation);
}

void EraseCommand(SerialLink& link) {
    link.SendCommandPackage(CommandCode::Erase, {}, {});
}
