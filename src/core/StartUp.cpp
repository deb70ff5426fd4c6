// StartUp: deciding the transport at start, opening the port or checking the network, and the
// orderly end.
#include "StartUp.h"

#include "MainHost.h"
#include "NetworkCheck.h"
#include "StoredSettings.h"
#include "Texts.h"
#include "platform/Platform.h"

// Only a TX300 consults the store; the other models ignore it and get RS232.
Transport TransportAtStart(Model model, const SettingsStore& store) {
    return model == Model::TX300 ? StoredTransport(store) : Transport::RS232;
}

void LoadSequence(Platform& platform, AppState& app, MainHost& host, TcpSocket& dataSocket) {
    app.RetryPending = false;
    app.BusyFlag = false;
    app.FileHandleNumber = 0;
    host.SetCaption(ModelCaption(app.ModelIndex));
    app.TransportType = TransportAtStart(app.ModelIndex, platform.settings);
    host.ShowConnected(false);

    // Under ETHERNET the serial port is neither restored nor opened, and the status line is set
    // only when the network check succeeds.
    if (app.TransportType == Transport::ETHERNET) {
        if (CheckNetwork(platform.dialogs, platform.loop, host, dataSocket,
                         app.Addresses.LocalRule))
            host.SetStatus(kStatusPrefix);
        return;
    }

    SerialPort& port = platform.serial;
    // Line settings the port refuses end the sequence before Open, leaving the connection line,
    // clock and status unset.
    if (const QString error = RestorePortSettings(platform.settings, port); !error.isEmpty()) {
        platform.dialogs.Message(error, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
        return;
    }
    // A failed Open is reported but the sequence goes on, so the indicator then shows not
    // connected.
    if (const QString error = port.Open(); !error.isEmpty())
        platform.dialogs.Message(error, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
    // Under RS232 the indicator tells whether the port is open.
    host.ShowConnected(port.IsOpen());
    host.SetConnectionLine(QStringLiteral("Settings: ") + port.Settings());
    host.StartClock();
    host.SetStatus(kStatusPrefix);
}

bool UnloadSequence(Platform& platform, AppState& app) {
    SerialPort& port = platform.serial;
    if (port.IsOpen()) {
        // Elapsed time on the steady clock: midnight cannot stretch the 10 seconds.
        qint64 deadline = platform.clock.Seconds() + 10;
        // Polls in 100 ms waits; while output remains and the deadline has not passed, it loops
        // again without asking.
        while (port.OutCount() > 0) {
            platform.loop.WaitForEvents(100);
            if (port.OutCount() == 0 || platform.clock.Seconds() <= deadline)
                continue;
            const MsgAnswer answer =
                platform.dialogs.Message(QStringLiteral("data can't be sent."), kAppTitle,
                                         MsgIcon::Question, MsgButtons::AbortRetryIgnore);
            // Abort returns before Close, leaving the port open and FileHandleNumber unchanged;
            // Ignore closes with output still queued; Retry restarts the 10 seconds.
            if (answer == MsgAnswer::Abort)
                return false;
            if (answer == MsgAnswer::Ignore)
                break;
            deadline = platform.clock.Seconds() + 10;
        }
        port.Close();
    }
    app.FileHandleNumber = 0;
    return true;
}
