// PortCommands: the Open, Close and Erase commands of the main window.
#pragma once

#include "SerialLink.h"

/// Opens the serial port and switches the commands that need it. A port that does not open is
/// reported and nothing is switched: the window must not claim a connection it does not have.
void OpenPortCommand(SerialLink& link);

/// Closes the serial port and switches the commands back (ShowPortClosed of the core).
void ClosePortCommand(SerialLink& link);

/// The device went away under the open port (which has closed itself): a running transfer or
/// read gives up at once, the window shows the closed state, and the port's `error` is shown.
void PortVanished(SerialLink& link, const QString& error);

/// Sends the erase command package (code 255); no answer is awaited.
void EraseCommand(SerialLink& link);
