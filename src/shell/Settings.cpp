// Settings: reading the port back into the dialog, applying OK, and the after-dialog check.
#include "Settings.h"

#include "MainHost.h"
#include "Shell.h"
#include "platform/Platform.h"

namespace {

// Section name that Stored and Save read and write under kAppTitle; the "Ports" device entries go
// to their own section instead.
const QString kProperty = QStringLiteral("Property");

// Reads one key of the Property section, passing def on as the default.
QString Stored(Platform& p, const QString& key, const QString& def) {
    return p.settings.Get(kAppTitle, kProperty, key, def);
}

void Save(Platform& p, const QString& key, const QString& value) {
    p.settings.Set(kAppTitle, kProperty, key, value);
}

// Timer2 has a 3000 ms interval, and its tick puts back the bare "Status: " and disables itself,
// so this message clears after one tick.
void SettingsChanged(MainHost& host) {
    host.SetStatus(kStatusPrefix + QStringLiteral("Settings has changed."));
    host.Timer2().SetEnabled(true);
}

// A switch of transport resets the buffer commands as if no file were loaded.
void ResetBufferCommands(AppState& app, MainHost& host) {
    // With false, Load is on and Clear and Program are off, the same as after Clear.
    ShowBufferLoaded(host, false);
    host.ShowConnected(false);
    host.SetCaption(ModelCaption(app.ModelIndex));
}

// Returns false so that a caller can end with return Refused(...), which makes ApplySettings
// report failure after the operator has seen the error.
bool Refused(Platform& p, const QString& error) {
    p.dialogs.Message(error, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    return false;
}

} // namespace

// Shown by AfterSettingsDialog when the data socket reports only the loopback address.
const QString kNoNetworkMessage = QStringLiteral("Please connect the compute to net");
const QString kNoNetworkStatus = QStringLiteral("Exit and connect the compute to net");

// Names the same range that CheckLocalAddress accepts.
QString InvalidAddressMessage() {
    return QStringLiteral("IP address is invalid, please change it to ") +
           QStringLiteral("10.10.10.") + QStringLiteral("1 - 240 ");
}

QString InvalidAddressStatus() {
    return QStringLiteral("Exit and change IP to ") + QStringLiteral("10.10.10.") +
           QStringLiteral("1 - 240 ");
}

// Com1 to Com8, built once by the lambda on the first call and shared after that.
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

// Example: "9600,n,8,1" gives baud "9600", parity "None", data bits "8" and stop bits "1". Any
// text that does not split into four fields leaves all four at their defaults, and an unknown
// parity letter leaves only the parity at its default.
SettingsView LoadPropertySettings(const QString& portSettings, int portNumber,
                                  const QString& device, int transportType, int modelIndex) {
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
    // The dialog shows RS232 only for transport 1, and the mode option is off only for model 1.
    v.rs232 = transportType == 1;
    v.modeEnabled = modelIndex != 1;
    return v;
}

// Returns false only after an error message from the port; the dialog's choice is compared with
// the port only after any switch to RS232 has loaded the stored settings.
bool ApplySettings(const SettingsChoice& choice, Platform& platform, AppState& app,
                   MainHost& host) {
    SerialPort& port = platform.serial;
    if (choice.rs232) {
        // Only a switch from the network transport loads the stored port settings and number; a
        // repeat visit under RS232 skips this block.
        if (app.TransportType != 1) {
            app.TransportType = 1;
            ResetBufferCommands(app, host);
            const QString stored =
                Stored(platform, QStringLiteral("Settings"), QStringLiteral("38400,n,8,1"));
            if (!stored.isEmpty()) {
                const QString error = port.SetSettings(stored);
                if (!error.isEmpty())
                    return Refused(platform, error);
            }
            bool ok = false;
            // A missing, non-numeric or zero stored number keeps the port's current number.
            const int storedPort =
                Stored(platform, QStringLiteral("CommPort"), QString()).trimmed().toInt(&ok);
            if (ok && storedPort >= 1)
                port.SetPortNumber(storedPort);
            host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
            host.StartClock();
            SettingsChanged(host);
        }
        // The special mode command is hidden whenever RS232 is chosen.
        host.SetCommandVisible(QStringLiteral("mnuSpMode"), false);

        // Example: baud "9600", parity "None", data "8", stop "1" gives "9600,N,8,1". The
        // lower-case comparison below treats it as equal to the port's "9600,n,8,1".
        const QString parityLetter = choice.parity.trimmed().left(1);
        const QString newSettings = choice.baud.trimmed() + ',' + parityLetter + ',' +
                                    choice.dataBits.trimmed() + ',' + choice.stopBits.trimmed();
        const int newPort = choice.portNumber;
        // The port counts as changed when its number differs, or when a device was picked that is
        // not the port's current device.
        const bool portChanged = newPort != port.PortNumber() ||
                                 (!choice.device.isEmpty() && choice.device != port.DevicePath());
        const bool changed = portChanged || newSettings.toLower() != port.Settings().toLower();
        if (changed) {
            if (portChanged) {
                const int oldPort = port.PortNumber();
                // Opening is the test that the new port can be used; a port that was open before
                // is closed again after the test, and the Open at the end of the block reopens it.
                const bool wasOpen = port.IsOpen();
                if (wasOpen)
                    port.Close();
                port.SetPortNumber(newPort);
                if (!choice.device.isEmpty())
                    port.SetDeviceFor(newPort, choice.device);
                const QString error = port.Open();
                if (!error.isEmpty()) {
                    // Back to what worked: the old number, and the device the store names.
                    if (!choice.device.isEmpty())
                        port.SetDeviceFor(newPort, QString());
                    port.SetPortNumber(oldPort);
                    return Refused(platform, error);
                }
                if (wasOpen)
                    port.Close();
            }
            // Applied after any switch, so the settings go to the new port.
            const QString error = port.SetSettings(newSettings);
            if (!error.isEmpty())
                return Refused(platform, error);
            // Stores what the port reports, not the dialog's text, so the store always matches
            // port.Settings().
            Save(platform, QStringLiteral("Settings"), port.Settings());
            Save(platform, QStringLiteral("CommPort"), QString::number(port.PortNumber()));
            // The device is recorded under its "Com<n>" key in the Ports section, only when it
            // came with a change of port.
            if (portChanged && !choice.device.isEmpty())
                platform.settings.Set(kAppTitle, QStringLiteral("Ports"),
                                      QStringLiteral("Com%1").arg(port.PortNumber()),
                                      choice.device);
            host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
            host.Timer1().SetEnabled(true);
            SettingsChanged(host);
        }
        (void)port.Open(); // already open is fine
    } else if (app.TransportType != 2) {
        app.TransportType = 2;
        ResetBufferCommands(app, host);
        SettingsChanged(host);
    }
    // Saved on every successful apply, even when the transport did not change.
    Save(platform, QStringLiteral("Transtype"), QString::number(app.TransportType));
    return true;
}

// Disables the file, flash and special mode commands and their toolbar buttons while no usable
// network address exists.
void BlockNetworkCommands(MainHost& host) {
    for (const char* name :
         {"mnuFile", "mnuSpMode", "mnuFlash", "OpenHexFile", "SendHexFile", "ClearBuffer"})
        host.SetCommandEnabled(QString::fromLatin1(name), false);
}

// Under RS232 only the File and Flash menus are enabled again, since BlockNetworkCommands may have
// disabled them. Under the network transport a short listen on the data socket gives the local
// address, and the socket is closed again right after.
void AfterSettingsDialog(Platform& platform, AppState& app, MainHost& host, TcpSocket& dataSocket) {
    if (app.TransportType == 1) {
        host.SetCommandEnabled(QStringLiteral("mnuFile"), true);
        host.SetCommandEnabled(QStringLiteral("mnuFlash"), true);
        return;
    }
    dataSocket.Close();
    dataSocket.Listen();
    const QString address = dataSocket.LocalAddress();
    dataSocket.Close();
    // Only the loopback address is taken to mean that the computer has no network.
    if (address == QLatin1String("127.0.0.1")) {
        platform.dialogs.Message(kNoNetworkMessage, kAppTitle, MsgIcon::None, MsgButtons::Ok);
        host.Timer2().SetEnabled(false);
        host.SetStatus(kNoNetworkStatus);
        host.SetConnectionLine(QString());
        BlockNetworkCommands(host);
        return;
    }
    host.SetConnectionLine(QStringLiteral("IP: ") + address);
    host.StartClock();
    // Lets pending events run, so the new connection line and the clock show before the check and
    // any message box.
    platform.loop.Yield();
    if (CheckLocalAddress(address))
        return; // menus an earlier check disabled stay disabled
    platform.dialogs.Message(InvalidAddressMessage(), kAppTitle, MsgIcon::None, MsgButtons::Ok);
    host.Timer2().SetEnabled(false);
    host.SetStatus(InvalidAddressStatus());
    BlockNetworkCommands(host);
}
