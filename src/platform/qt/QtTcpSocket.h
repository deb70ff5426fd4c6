// QtTcpSocket: the TCP socket on QTcpSocket and QTcpServer.
#pragma once

#include "../TcpSocket.h"

#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>

class QtTcpSocket : public TcpSocket {
public:
    /// `closeBoundMs`: how long a close in order waits for the peer (shorter only in tests).
    explicit QtTcpSocket(int closeBoundMs = kCloseBoundMs) : m_closeBoundMs(closeBoundMs) {}
    ~QtTcpSocket() override;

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
    void Attach(QTcpSocket* socket);
    /// Closes the connection in order (what was queued still goes out); a listener stays.
    void DropConnection();
    void CloseServer();
    void ShutDownSending();
    void CloseInOrder(QTcpSocket* socket);

    QTcpSocket* m_socket = nullptr;
    QTcpServer* m_server = nullptr;
    int m_bindPort = 0;
    QString m_bindAddress;
    QString m_listenError;
    bool m_finishPending = false; // FinishSending came while Qt still held bytes
    qint64 m_queued = 0;          // bytes handed to Send and not yet reported as sent
    qint64 m_sent = 0;
    int m_closeBoundMs = kCloseBoundMs;
    QList<QPointer<QTcpSocket>> m_closing; ///< closed in order, not yet ended by the peer
};
