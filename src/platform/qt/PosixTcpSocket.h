// PosixTcpSocket: the TCP socket on the system's sockets, driven by Qt's event loop.
#pragma once

#include "../TcpSocket.h"

#include <QList>
#include <QPointer>

#include <memory>

class TcpEndpoint;

/// The real TCP socket. The system's calls, not Qt Network: a scale is reached by its IPv4
/// address on the local network, so none of Qt Network's name lookup, proxies or TLS is wanted,
/// and its libraries (Kerberos, the proxy resolver) cost every command-line run more to load
/// than a whole transfer takes on the wire.
class PosixTcpSocket : public TcpSocket {
public:
    /// `closeBoundMs`: how long a close in order waits for the peer (shorter only in tests).
    explicit PosixTcpSocket(int closeBoundMs = kCloseBoundMs) : m_closeBoundMs(closeBoundMs) {}
    ~PosixTcpSocket() override;
    PosixTcpSocket(const PosixTcpSocket&) = delete;
    PosixTcpSocket& operator=(const PosixTcpSocket&) = delete;

    void Connect(const QString& host, int port) override;
    void Bind(int localPort) override { m_bindPort = localPort; }
    bool Listen() override;
    int LocalPort() const override;
    QString LocalAddress() const override;
    void Accept(qintptr requestId) override;
    bool IsClosed() const override;
    void Send(const QByteArray& bytes) override;
    QString Receive() override;
    void Close() override;
    void Abort() override;

    void BindAddress(const QString& address) override { m_bindAddress = address; }
    QString PeerAddress() const override;
    QString RequestPeerAddress(qintptr requestId) const override;
    void Refuse(qintptr requestId) override;
    QString ListenError() const override { return m_listenError; }
    void FinishSending() override;
    qint64 UnsentBytes() const override;

    /// The machine's first non-loopback IPv4 address that is up, or "127.0.0.1" when none is.
    static QString FirstLocalAddress();
    /// The system's interfaces, each with its IPv4 addresses.
    LocalInterfaceList Interfaces() const override;
    /// Connections of this process closed in order whose peer has not ended them yet.
    static int ClosesUnderWay();

private:
    void Attach(TcpEndpoint* endpoint);
    void OnReadable();
    void OnWritable();
    /// Sends what is queued as far as the system takes it, and reports it.
    void Flush();
    /// The connection is over (the peer's end, a reset or an error): raises OnClosed.
    void Lost(int error);
    /// Closes the connection in order (what was queued still goes out); a listener stays.
    void DropConnection();
    void CloseServer();
    void OnIncoming();

    enum class State { None, Connecting, Connected, Unconnected };
    TcpEndpoint* m_conn = nullptr;
    State m_state = State::None;
    TcpEndpoint* m_server = nullptr;
    int m_serverPort = 0;
    QString m_serverAddress;
    int m_bindPort = 0;
    QString m_bindAddress;
    QString m_listenError;
    QByteArray m_in;              ///< received, not yet taken by Receive
    bool m_finishPending = false; ///< FinishSending came while bytes were still queued
    int m_closeBoundMs = kCloseBoundMs;
    quint64 m_attempt = 0;                  ///< the connection attempt a late report belongs to
    QList<QPointer<TcpEndpoint>> m_closing; ///< closed in order, not yet ended by the peer
    /// Gone with this socket: a handler may end it while we call it.
    std::shared_ptr<int> m_life = std::make_shared<int>(0);
};
