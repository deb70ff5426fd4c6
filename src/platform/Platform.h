// Platform: the bundle of platform services handed to the program's parts.
#pragma once

#include "Clock.h"
#include "Dialogs.h"
#include "EventLoop.h"
#include "SerialPort.h"
#include "SessionLog.h"
#include "SettingsStore.h"
#include "TcpSocket.h"

/// What every long operation uses: time, the event loop to wait in, and the operator's boxes and
/// file dialogs. Front ends that have no network or no settings of their own build just this.
struct Services {
    Clock& clock;
    EventLoop& loop;
    Dialogs& dialogs;
};

/// Everything outside the program's own logic; the composition root fills it with the Qt
/// implementations, tests with doubles.
struct Platform {
    Clock& clock;
    EventLoop& loop;
    SettingsStore& settings;
    Dialogs& dialogs;
    SerialPort& serial;
    TcpSocketFactory sockets;
    SessionLog& log;

    Services Basic() const { return {clock, loop, dialogs}; }
};
