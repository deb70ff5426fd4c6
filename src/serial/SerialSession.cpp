// SerialSession: binding the port's line events to the receive handler, and unbinding them.
#include "SerialSession.h"

#include "PortCommands.h"

SerialSession::SerialSession(Services services, SerialPort& port, AppState& app, RxState& rx,
                             MainHost& host)
    : m_receiver(services, port, app, rx, host), m_link{services, port, app, rx, m_receiver, host} {
    port.OnLineEvent = [this](int code) { m_receiver.OnLineEvent(code); };
    port.OnVanished = [this](const QString& error) { PortVanished(m_link, error); };
}

SerialSession::~SerialSession() {
    // The port outlives us: no line event may reach a handler that is gone.
    m_link.port.OnLineEvent = nullptr;
    m_link.port.OnVanished = nullptr;
}
