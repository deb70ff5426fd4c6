// NetworkSession: the network link of one run, built the same way by every front end.
#pragma once

#include "FtpClient.h"
#include "ProgramOverNetwork.h"

#include <memory>

/// Owns the command and data sockets (made by the platform's factory) and the file-transfer
/// client on them, and hands out the NetworkLink the programming transfer and its Cancel work
/// with. The window and the test rigs build their network link through this.
class NetworkSession {
public:
    using LogLine = std::function<void(const QString& kind, const QString& text)>;

    NetworkSession(Services services, const TcpSocketFactory& sockets, AppState& app,
                   MainHost& host, LogLine log = {});
    ~NetworkSession();
    NetworkSession(const NetworkSession&) = delete;
    NetworkSession& operator=(const NetworkSession&) = delete;

    NetworkLink& Link() { return m_link; }
    FtpClient& Client() { return m_client; }
    TcpSocket& CommandSocket() { return *m_command; }
    TcpSocket& DataSocket() { return *m_data; }

    /// Closes both sockets: a connection left from an earlier transfer, or a data socket still
    /// listening, is not carried into the next one.
    void CloseSockets();

private:
    std::unique_ptr<TcpSocket> m_command;
    std::unique_ptr<TcpSocket> m_data;
    FtpClient m_client; ///< after the sockets: it unbinds them as it goes
    NetworkLink m_link;
};
