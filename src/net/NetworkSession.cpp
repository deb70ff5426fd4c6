// NetworkSession: the two sockets, the client on them and the link handed to the transfers.
#include "NetworkSession.h"

NetworkSession::NetworkSession(Services services, const TcpSocketFactory& sockets, AppState& app,
                               MainHost& host, LogLine log)
    : m_command(sockets()), m_data(sockets()),
      m_client(services.clock, services.loop, *m_command, *m_data, app.ProgressCounter),
      m_link{services, app, host, m_client, std::move(log)} {}

NetworkSession::~NetworkSession() = default;

void NetworkSession::CloseSockets() {
    m_command->Close();
    m_data->Close();
}
