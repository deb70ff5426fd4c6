// PortsCommand: `flashkit-cli ports`: the serial devices of the machine and whether they open.
#pragma once

#include "platform/SerialDevices.h"

class Console;

/// Lists `devices` on standard output (with --json, one "port" object each, then the result),
/// with the dialout advice for a device this user may not open. Always exit status 0: an empty
/// list is an answer too.
int RunPorts(const SerialDeviceSource& devices, Console& console, bool json);
