// SerialSession: the serial link of one run, built the same way by every front end.
#pragma once

#include "ReceiveHandler.h"
#include "SerialLink.h"

/// Owns the receive handler, routes the port's line events to it (and a vanished device to
/// PortVanished) for as long as it lives, and
/// hands out the SerialLink the port commands and transfers work with. The window, flashkit-cli,
/// the benchmarks and the test rigs all build their serial link through this.
class SerialSession {
public:
    SerialSession(Services services, SerialPort& port, AppState& app, RxState& rx, MainHost& host);
    ~SerialSession();
    SerialSession(const SerialSession&) = delete;
    SerialSession& operator=(const SerialSession&) = delete;

    SerialLink& Link() { return m_link; }
    ReceiveHandler& Receiver() { return m_receiver; }

private:
    ReceiveHandler m_receiver;
    SerialLink m_link;
};
