// Settings: what the settings dialog shows, what its OK does, and the check that follows it.
#pragma once

#include "AppState.h"

#include <QString>
#include <QStringList>

struct Platform;
class MainHost;
class TcpSocket;

/// What the settings dialog shows when it opens, read back from the port and the state.
struct SettingsView {
    QString baud;     ///< "38400"
    QString parity;   ///< "Even", "Odd", "None", "Space", "Mark"; empty: a letter no list holds
    QString dataBits; ///< "8"
    QString stopBits; ///< "1", "2" or "1.5"
    int portNumber = 1;
    QString device; ///< the device "Com k" opens
    bool rs232 = true;
    bool modeEnabled = true; ///< the Mode frame: disabled for KD20
};

/// What the operator chose when pressing OK.
struct SettingsChoice {
    bool rs232 = true;
    QString baud, parity, dataBits, stopBits; ///< list entries as shown
    int portNumber = 1;
    QString device; ///< device path for "Com portNumber"; empty: keep the one in use
};

/// The dialog's entries, in order.
const QStringList& PortEntries();
const QStringList& SpeedEntries();
const QStringList& DataBitsEntries();
const QStringList& ParityEntries();
const QStringList& StopBitsEntries();

/// Reads the port's settings text ("38400,n,8,1", stop bits possibly "1.5") into what the dialog
/// shows.
SettingsView LoadPropertySettings(const QString& portSettings, int portNumber,
                                  const QString& device, Transport transport, Model model);

/// Carries out OK. Returns false when the dialog must stay open (the port refused something;
/// nothing was saved).
bool ApplySettings(const SettingsChoice& choice, Platform& platform, AppState& app, MainHost& host);

/// After the dialog, by OK or CANCEL: checks the network again under ETHERNET, or lifts the
/// block of the File and Flash menus under RS232.
void AfterSettingsDialog(Platform& platform, AppState& app, MainHost& host, TcpSocket& dataSocket);
