// Settings: reading the port back into the dialog, applying OK, and the after-dialog check.
#include "Settings.h"

#include "CommandSwitches.h"
#include "MainHost.h"
#include "NetworkCheck.h"
#include "StoredSettings.h"
#include "Texts.h"
#include "platform/Platform.h"

namespace {

void SettingsChanged(MainHost& host) {
    host.SetStatus(kStatusPrefix + QStringLiteral("Settings has changed."));
    host.Timer2().SetEnabled(true);
}

// A switch of transport resets the buffer commands as if no file were loaded.
void ResetBufferCommands(AppState& app, MainHost& host) {
    ShowBufferLoaded(host, false);
    host.ShowConnected(false);
    host.SetCaption(ModelCaption(app.ModelIndex));
}

bool Refused(Platform& p, const QString& error) {
    p.dialogs.Message(error, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    return false;
}

} // namespace

const QStringList& PortEntries() {
    static const QStringList entries = [] {
        QStringList l;
        for (int k = 1; k <= 8; ++k)
            l << QStringLiteral("Com%1").arg(k);
        return l;
    }();
    return entries;
}
const QStringList& SpeedEntries() {
    static const QStringList e{"2400", "4800", "9600", "19200", "28800", "38400", "57600"};
    return e;
}
const QStringList& DataBitsEntries() {
    static const QStringList e{"7", "8"};
    return e;
}
const QStringList& ParityEntries() {
    static const QStringList e{"Even", "Odd", "None", "Space"};
    return e;
}
const QStringList& StopBitsEntries() {
    static const QStringList e{"1", "2"};
    return e;
}

SettingsView LoadPropertySettings(const QString& portSettings, int portNumber,
                                  const QString& device, Transport transport, Model model) {
    SettingsView v;
    // The port reports "baud,parity,data,stop" with a lower-case parity letter; stop bits may
    // be "1.5", which is why the fields are taken by their commas, not by their positions.
    const QStringList f = portSettings.split(QLatin1Char(','));
    if (f.size() == 4) {
        v.baud = f[0];
        const QString letter = f[1].toLower();
        if (letter == QLatin1String("e"))
            v.parity = QStringLiteral("Even");
        else if (letter == QLatin1String("o"))
            v.parity = QStringLiteral("Odd");
        else if (letter == QLatin1String("n"))
            v.parity = QStringLiteral("None");
        else if (letter == QLatin1String("s"))
            v.parity = QStringLiteral("Space");
        else if (letter == QLatin1String("m"))
            v.parity = QStringLiteral("Mark");
        v.dataBits = f[2];
        v.stopBits = f[3];
    }
    v.portNumber = portNumber;
    v.device = device;
    v.rs232 = transport == Transport::RS232;
    v.modeEnabled = model != Model::KD20;
    return v;
}

bool ApplySettings(const SettingsChoice& choice, Platform& platform, AppState& app,
                   MainHost& host) {
    SerialPort& port = platform.serial;
    if (choice.rs232) {
        const bool openBefore = port.IsOpen();
        if (app.TransportType != Transport::RS232) {
            app.TransportType = Transport::RS232;
            ResetBufferCommands(app, host);
            if (const QString error = RestorePortSettings(platform.settings, port);
                !error.isEmpty())
                return Refused(platform, error);
            host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
            host.StartClock();
            SettingsChanged(host);
        }
        host.SetCommandVisible(QStringLiteral("mnuSpMode"), false);

        const QString parityLetter = choice.parity.trimmed().left(1);
        const QString newSettings = choice.baud.trimmed() + ',' + parityLetter + ',' +
                                    choice.dataBits.trimmed() + ',' + choice.stopBits.trimmed();
        const int newPort = choice.portNumber;
        const bool portChanged = newPort != port.PortNumber() ||
                                 (!choice.device.isEmpty() && choice.device != port.DevicePath());
        const bool changed = portChanged || newSettings.toLower() != port.Settings().toLower();
        if (changed) {
            const int oldPort = port.PortNumber();
            const QString oldSettings = port.Settings();
            const bool wasOpen = port.IsOpen();
            if (portChanged) {
                if (wasOpen)
                    port.Close();
                port.SetPortNumber(newPort);
                if (!choice.device.isEmpty())
                    port.SetDeviceFor(newPort, choice.device);
            }
            // A closed port takes any settings it can read; only the device knows whether it can
            // work with them. They are kept once an open port has taken them.
            QString error = port.SetSettings(newSettings);
            if (error.isEmpty() && !port.IsOpen())
                error = port.Open();
            if (!error.isEmpty()) {
                platform.dialogs.Message(error, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
                // Back to what worked: the old number, the device the store names, the old
                // settings. A port that was open for the switch stays closed, and says so.
                if (portChanged) {
                    port.Close();
                    if (!choice.device.isEmpty())
                        port.SetDeviceFor(newPort, QString());
                    port.SetPortNumber(oldPort);
                } else if (!wasOpen) {
                    port.Close();
                }
                port.SetSettings(oldSettings);
                if (wasOpen && !port.IsOpen())
                    ShowPortClosed(host);
                return false;
            }
            SavePortSettings(platform.settings, port);
            if (portChanged && !choice.device.isEmpty())
                SavePortDevice(platform.settings, port.PortNumber(), choice.device);
            host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
            host.Timer1().SetEnabled(true);
            SettingsChanged(host);
        }
        (void)port.Open(); // already open is fine
        if (port.IsOpen() && !openBefore) {
            // A port that was closed (a failed switch, the Close command) is back.
            ShowPortOpen(host);
            host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
            host.StartClock();
        }
        host.ShowConnected(port.IsOpen());
    } else if (app.TransportType != Transport::ETHERNET) {
        app.TransportType = Transport::ETHERNET;
        ResetBufferCommands(app, host);
        SettingsChanged(host);
    }
    SaveTransport(platform.settings, app.TransportType);
    return true;
}

void AfterSettingsDialog(Platform& platform, AppState& app, MainHost& host, TcpSocket& dataSocket) {
    if (app.TransportType == Transport::RS232) {
        host.SetCommandEnabled(QStringLiteral("mnuFile"), true);
        host.SetCommandEnabled(QStringLiteral("mnuFlash"), true);
        return;
    }
    // The data socket may still listen from a transfer. Menus an earlier check disabled stay
    // disabled when this one passes.
    dataSocket.Close();
    CheckNetwork(platform.dialogs, platform.loop, host, dataSocket, app.Addresses.LocalRule);
}
