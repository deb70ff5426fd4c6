// StartUp: the load sequence that runs once the main window is shown, and the unload sequence that
// runs before the program ends; the window adds only what concerns its widgets.
#pragma once

#include "AppState.h"

struct Platform;
class MainHost;
class SettingsStore;
class TcpSocket;

/// The transport a run starts with: a TX300 uses the stored one; KD20 and KD30 have only the
/// serial line.
Transport TransportAtStart(Model model, const SettingsStore& store);

/// Clears the run's flags, sets the caption and the transport, then under RS232 opens the serial
/// port with the stored settings, under ETHERNET checks this machine's network address.
void LoadSequence(Platform& platform, AppState& app, MainHost& host, TcpSocket& dataSocket);

/// Waits for queued serial output to leave, asking Abort, Retry or Ignore whenever 10 seconds pass
/// without that, then closes the port. False when the operator chose Abort: the program goes on.
bool UnloadSequence(Platform& platform, AppState& app);
