// CommandSwitches: the groups of main-window commands that are switched together.
#pragma once

class MainHost;

/// Switches the buffer commands: loaded, Clear and Program are on and Load is off; empty, the
/// other way round.
void ShowBufferLoaded(MainHost& host, bool loaded);

/// Disables what needs the network: the File, SpecialMode and Flash menus and three buttons.
void BlockNetworkCommands(MainHost& host);

/// The window as an open serial port leaves it: Close on and Open off, the indicator connected,
/// and Program available when a file is loaded.
void ShowPortOpen(MainHost& host);

/// The window as a closed serial port leaves it, however the port came to close (the Close
/// command, a port switch that failed, an adapter that vanished): Open and Settings on, Close and
/// Program off, the indicator not connected, "Port is closed." on the status line, the
/// connection line without settings and the clock stopped. Under RS232 the window never claims a
/// port that is not open.
void ShowPortClosed(MainHost& host);
