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

    /// The machine's first non-loopback IPv4 address that is up, or "127.0.0.1" when none is.
    static QString FirstLocalAddress();
    /// Connections of this process closed in order whose peer has not ended them yet.
    static int ClosesUnderWay();

private:
    void Attach(QTcpSocket* socket);
    void CloseInOrder(QTcpSocket* socket);

    QTcpSocket* m_socket = nullptr;
    QTcpServer* m_server = nullptr;
    int m_bindPort = 0;
    qint64 m_queued = 0; // bytes handed to Send and not yet reported as sent
    qint64 m_sent = 0;
    int m_closeBoundMs = kCloseBoundMs;
    QList<QPointer<QTcpSocket>> m_closing; ///< closed in order, not yet ended by the peer
};
