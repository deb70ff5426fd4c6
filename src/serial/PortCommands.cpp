// PortCommands: open, close and erase, with the menus, lines and indicator they switch.
#include "PortCommands.h"

void OpenPortCommand(SerialLink& link) {
    if (link.app.BusyFlag)
        return;
    MainHost& host = link.host;
    const QString error = link.port.Open();
    if (!error.isEmpty()) {
        link.Box(error, MsgIcon::Exclamation);
        return;
    }
    host.SetCommandEnabled(QStringLiteral("mnuOpenPort"), false);
    host.SetCommandEnabled(QStringLiteral("mnuClosePort"), true);
    host.SetCommandEnabled(QStringLiteral("mnuSettings"), false);
    host.SetCommandEnabled(QStringLiteral("Settings"), false);
    // A loaded file (Load is then unavailable) can be programmed at once.
    const bool loaded = !host.CommandEnabled(QStringLiteral("mnuLoadFile"));
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), loaded);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), loaded);
    host.ShowConnected(true);
    host.SetConnectionLine(QStringLiteral("Settings: ") + link.port.Settings());
    host.StartClock();
    link.Status(QStringLiteral("Port is opened."));
    host.Timer2().SetEnabled(true);
}

void ClosePortCommand(SerialLink& link) {
    if (link.app.BusyFlag)
        return;
    link.port.Close(); // closing an open port cannot fail
    ShowPortClosed(link);
}

void ShowPortClosed(SerialLink& link) {
    MainHost& host = link.host;
    host.SetCommandEnabled(QStringLiteral("mnuClosePort"), false);
    host.SetCommandEnabled(QStringLiteral("mnuOpenPort"), true);
    host.SetCommandEnabled(QStringLiteral("mnuSettings"), true);
    host.SetCommandEnabled(QStringLiteral("Settings"), true);
    host.SetCommandEnabled(QStringLiteral("mnuProgram"), false);
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), false);
    host.ShowConnected(false);
    link.Status(QStringLiteral("Port is closed."));
    host.Timer2().SetEnabled(true);
    host.SetConnectionLine(QStringLiteral("Settings: "));
    host.StopClock();
}

void PortVanished(SerialLink& link, const QString& error) {
    // A transfer or read waiting on the line ends at its next look, with its own error, instead
    // of running into its time-outs on a port that is gone.
    if (link.app.BusyFlag)
        link.app.RetryGiveUp = true;
    link.Discard(); // a frame half-way in can never complete now
    ShowPortClosed(link);
    link.Box(error, MsgIcon::Exclamation);
}

void EraseCommand(SerialLink& link) {
    link.SendCommandPackage(CommandCode::Erase, {}, {});
}
