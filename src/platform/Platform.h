// Platform: the bundle of platform services handed to the program's parts.
#pragma once

#include "Clock.h"
#include "Dialogs.h"
#include "EventLoop.h"
#include "SerialPort.h"
#include "SessionLog.h"
#include "SettingsStore.h"
#include "TcpSocket.h"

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
};
