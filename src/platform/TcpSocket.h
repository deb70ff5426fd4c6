// TcpSocket: an event-driven TCP socket, connecting or listening.
#pragma once

#include "LocalInterfaces.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

/// One TCP endpoint of the network link; abstract so a test can force faults the real socket on
/// loopback cannot. Events arrive on the user-interface thread through the callbacks.
class TcpSocket {
public:
    virtual ~TcpSocket() = default;

    /// Starts an outgoing connection and returns at once; OnConnected follows on success.
    virtual void Connect(const QString& host, int port) = 0;
    /// Fixes the local port of the next Listen (0: the system chooses).
    virtual void Bind(int localPort) = 0;
    /// Listens on the bound address and port. A listener already open on a fixed port at that
    /// address is kept, so the number stays ours between files; a connection this socket took is
    /// closed either way.
    virtual bool Listen() = 0;
    virtual int LocalPort() const = 0;
    /// This machine's own IPv4 address as dotted text.
    virtual QString LocalAddress() const = 0;
    /// Every network interface of this machine with its IPv4 addresses; by default one that is
    /// up and has LocalAddress().
    virtual LocalInterfaceList Interfaces() const {
        return {
            {QString(), true, LocalAddress().startsWith(QLatin1String("127.")), {LocalAddress()}}};
    }
    /// Takes a pending incoming connection onto this socket in place of the connection it held;
    /// a listener stays open.
    virtual void Accept(qintptr requestId) = 0;
    virtual bool IsClosed() const = 0;
    /// Queues bytes and returns at once.
    virtual void Send(const QByteArray& bytes) = 0;
    /// Queues text as single-byte characters.
    void SendText(const QString& text) { Send(text.toLatin1()); }
    /// All received bytes as single-byte text, removed from the socket.
    virtual QString Receive() = 0;
    /// Closes without raising OnClosed. A connection ends in order: what was queued still goes
    /// out, then the end. A peer that has not ended it too within kCloseBoundMs gets a reset
    /// instead, so a peer that stopped reading cannot keep the socket for ever.
    virtual void Close() = 0;
    /// Ends at once with a reset, a close in order still under way included: nothing more is
    /// sent, and the peer learns that what it got is not the whole. A listener stops too. Raises
    /// no event.
    virtual void Abort() = 0;

    /// How long a close in order may wait for the peer before it becomes a reset.
    static constexpr int kCloseBoundMs = 10000;

    // Who may use the data port, and when the peer has what was sent.
    /// Fixes the local address of the next Listen (empty: every interface).
    virtual void BindAddress(const QString& address) = 0;
    /// The connected peer's IPv4 address as dotted text; empty when there is none.
    virtual QString PeerAddress() const = 0;
    /// The address a pending incoming connection comes from; empty when it is gone.
    virtual QString RequestPeerAddress(qintptr requestId) const = 0;
    /// Resets a pending incoming connection at once instead of taking it.
    virtual void Refuse(qintptr requestId) = 0;
    /// Why the last Listen failed, as the system put it.
    virtual QString ListenError() const = 0;
    /// Ends the outgoing stream after what is queued but keeps the connection, so that its send
    /// queue can still be read and the peer's close still arrives.
    virtual void FinishSending() = 0;
    /// Bytes the system still holds for the peer (not yet sent, or sent and not acknowledged); 0
    /// when it holds none or cannot tell.
    virtual qint64 UnsentBytes() const = 0;

    /// Drops every event handler, so nothing calls into an owner that is going away.
    void Unbind() {
        OnConnected = nullptr;
        OnDataArrival = nullptr;
        OnConnectionRequest = nullptr;
        OnClosed = nullptr;
        OnSendProgress = nullptr;
        OnSendComplete = nullptr;
        OnError = nullptr;
    }

    std::function<void()> OnConnected;
    std::function<void(qint64 bytesAvailable)> OnDataArrival;
    std::function<void(qintptr requestId)> OnConnectionRequest;
    /// The peer closed the connection.
    std::function<void()> OnClosed;
    /// Part of the queued data went out: `sent` bytes since the last report, `remaining` still
    /// queued.
    std::function<void(qint64 sent, qint64 remaining)> OnSendProgress;
    std::function<void()> OnSendComplete;
    /// The connection failed (refused, unreachable, reset); the socket is no longer usable.
    std::function<void(const QString& description)> OnError;
};

using TcpSocketFactory = std::function<std::unique_ptr<TcpSocket>()>;
