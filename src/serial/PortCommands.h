// PortCommands: the Open, Close and Erase commands of the main window.
#pragma once

#include "SerialLink.h"

/// Opens the serial port and switches the commands that need it. A port that does not open is
/// reported and nothing is switched: the window must not claim a connection it does not have.
void OpenPortCommand(SerialLink& link);

/// Closes the serial port and switches the commands back.
void ClosePortCommand(SerialLink& link);

/// Sends the erase command package (code 255); no answer is awaited.
void EraseCommand(SerialLink& link);
