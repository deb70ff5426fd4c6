// StoredSettings: the program's settings as the settings store holds them, read and written.
#pragma once

#include "AppState.h"

#include <QString>

class SettingsStore;
class SerialPort;

/// "Transtype": 1 is RS232; anything else, a missing value included, is ETHERNET.
Transport StoredTransport(const SettingsStore& store);
void SaveTransport(SettingsStore& store, Transport transport);

/// Puts the stored line settings ("38400,n,8,1" when none are stored) and port number on the
/// port; a port number that is not a number from 1 is skipped. Returns the port's refusal of the
/// line settings (the port number is then left alone), or nothing.
QString RestorePortSettings(const SettingsStore& store, SerialPort& port);

/// Saves the port's line settings and port number.
void SavePortSettings(SettingsStore& store, const SerialPort& port);
/// Saves the device that port number `number` opens on this machine.
void SavePortDevice(SettingsStore& store, int number, const QString& device);
