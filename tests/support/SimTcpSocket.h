// SimTcpSocket: the socket double on simulated time, whose peer the test (or FakeFtpScale) plays.
#pragma once

#include "SimLoop.h"
#include "platform/TcpSocket.h"

#include <QByteArray>
#include <QMap>
#include <QStringList>

#include <functional>

/// A socket on simulated time. The peer's side is played by the test (or FakeFtpScale): it makes
/// the connection succeed or fail, hands bytes in, closes, or connects to a listening socket.
/// Everything it reports arrives as an event from the loop, as from a real socket.
class SimTcpSocket : public TcpSocket {
public:
    enum class State { Closed, Connecting, Connected, Listening };

    explicit SimTcpSocket(SimLoop& loop) : m_loop(loop) {}

    void Connect(const QString& host, int port) override {
        Close();
        m_state = State::Connecting;
        peerAddress = host;
        connects << QStringLiteral("%1:%2").arg(host).arg(port);
        if (onConnect)
            onConnect(host, port);
    }
    void Bind(int port) override { m_bindPort = port; }
    bool Listen() override {
        DropConnection();
        // As the real socket: a fixed port already listened on at the same address stays open.
        const bool keep = m_listening && m_bindPort != 0 && m_bindPort == listenPort &&
                          m_bindAddress == listenAddress;
        if (!keep) {
            StopListening();
            if (!listenWorks || (m_bindPort != 0 &&
                                 taken.contains(m_bindAddress + ':' + QString::number(m_bindPort))))
                return false;
            m_listening = true;
            listenAddress = m_bindAddress;
        }
        ++listens;
        return true;
    }
    int LocalPort() const override { return m_listening ? listenPort : 0; }
    QString LocalAddress() const override { return localAddress; }
    void Accept(qintptr requestId) override {
        DropConnection();
        m_state = State::Connected;
        m_finished = false;
        peerAddress = m_requests.take(requestId);
        if (peerAddress.isEmpty())
            peerAddress = requestFrom;
        ++m_generation;
    }
    bool IsClosed() const override { return m_state == State::Closed && !m_listening; }
    void Send(const QByteArray& bytes) override {
        if (m_state != State::Connected)
            return;
        written += bytes;
        if (holdSends)
            return;
        const qint64 generation = m_generation;
        // A real socket hands large data to the system in pieces: report it so.
        const qint64 piece = 64 * 1024;
        for (qint64 from = 0; from < bytes.size(); from += piece) {
            const qint64 n = qMin(piece, bytes.size() - from);
            const qint64 remaining = bytes.size() - from - n;
            m_loop.At(msPerPiece * (from / piece + 1), [this, n, remaining, generation] {
                if (m_generation != generation || m_state != State::Connected)
                    return;
                if (OnSendProgress)
                    OnSendProgress(n, remaining);
                if (remaining == 0 && OnSendComplete)
                    OnSendComplete();
            });
        }
        if (onSent)
            onSent(bytes);
    }
    QString Receive() override {
        const QString text = QString::fromLatin1(m_input);
        m_input.clear();
        return text;
    }
    void Close() override {
        DropConnection();
        StopListening();
    }

    void BindAddress(const QString& address) override { m_bindAddress = address; }
    QString PeerAddress() const override { return peerAddress; }
    /// A request it never announced (a test raising OnConnectionRequest itself) comes from
    /// requestFrom.
    QString RequestPeerAddress(qintptr requestId) const override {
        return m_requests.value(requestId, requestFrom);
    }
    void Refuse(qintptr requestId) override {
        if (m_requests.contains(requestId))
            refusedFrom << m_requests.take(requestId);
    }
    QString ListenError() const override {
        return listenWorks ? QString() : QStringLiteral("Address already in use");
    }
    void FinishSending() override {
        if (m_state != State::Connected || m_finished)
            return;
        m_finished = true;
        if (onLocalClose)
            onLocalClose();
    }
    qint64 UnsentBytes() const override { return unsentBytes; }
    void Abort() override {
        ++aborts;
        // Once the stream was finished the peer has had its end: the reset comes after the file.
        const bool wasConnected = m_state == State::Connected && !m_finished;
        m_state = State::Closed;
        m_finished = false;
        ++m_generation;
        StopListening();
        if (wasConnected) {
            ++resets;
            if (onLocalReset)
                onLocalReset();
        }
    }

    // The peer's side.
    /// The connection attempt succeeds now.
    void PeerAccepts() {
        if (m_state != State::Connecting)
            return;
        m_state = State::Connected;
        if (OnConnected)
            OnConnected();
    }
    /// Bytes from the peer, as one chunk `delayMs` from now.
    void PeerSends(const QString& text, qint64 delayMs = 0) {
        const qint64 generation = m_generation;
        m_loop.At(delayMs, [this, text, generation] {
            if (m_generation != generation || m_state != State::Connected)
                return;
            m_input += text.toLatin1();
            if (OnDataArrival)
                OnDataArrival(m_input.size());
        });
    }
    void PeerCloses(qint64 delayMs = 0) {
        const qint64 generation = m_generation;
        m_loop.At(delayMs, [this, generation] {
            if (m_generation != generation || m_state == State::Closed)
                return;
            m_state = State::Closed;
            if (OnClosed)
                OnClosed();
        });
    }
    void Fails(const QString& description, qint64 delayMs = 0) {
        const qint64 generation = m_generation;
        m_loop.At(delayMs, [this, description, generation] {
            if (m_generation != generation)
                return;
            m_state = State::Closed;
            if (OnError)
                OnError(description);
        });
    }
    /// A peer at `from` (empty: requestFrom) connects to this listening socket `delayMs` from
    /// now.
    void PeerConnects(qint64 delayMs = 0, const QString& from = {}) {
        const qint64 generation = m_listenGeneration;
        const QString address = from.isEmpty() ? requestFrom : from;
        m_loop.At(delayMs, [this, generation, address] {
            if (m_listenGeneration != generation || !m_listening)
                return;
            const qintptr id = ++connectionRequests;
            m_requests.insert(id, address);
            if (OnConnectionRequest)
                OnConnectionRequest(id);
            // Nobody took it: refused, as the real socket does.
            if (m_requests.contains(id))
                Refuse(id);
        });
    }
    /// The connection's state; a listener left open behind a connection shows as the connection.
    State GetState() const {
        return m_state == State::Closed && m_listening ? State::Listening : m_state;
    }

    QString localAddress = QStringLiteral("10.10.10.5");
    QString peerAddress = QStringLiteral("10.10.10.241"); ///< set by Connect and Accept
    QString requestFrom = QStringLiteral("10.10.10.241"); ///< where PeerConnects comes from
    QString listenAddress; ///< the address the open listener was bound to
    QStringList refusedFrom;
    qint64 unsentBytes = 0; ///< what UnsentBytes reports
    int listenPort = 4321;
    /// "address:port" places another socket holds: a listen on a fixed port there fails.
    QStringList taken;
    bool listenWorks = true;
    bool holdSends = false; ///< sent data never leaves the queue
    int msPerPiece = 0;     ///< how long each 64 KiB piece takes to go out
    QStringList connects;
    int listens = 0;
    int connectionRequests = 0;
    QByteArray written;
    std::function<void(const QString&, int)> onConnect;
    std::function<void(const QByteArray&)> onSent;
    /// The end of the data: FinishSending, or a close before it.
    std::function<void()> onLocalClose;
    std::function<void()> onLocalReset;
    int resets = 0; ///< connections this side ended with a reset
    int aborts = 0; ///< calls of Abort, whatever the socket held

private:
    SimLoop& m_loop;
    void DropConnection() {
        const bool wasConnected = m_state == State::Connected && !m_finished;
        m_state = State::Closed;
        ++m_generation;
        if (wasConnected && onLocalClose)
            onLocalClose();
        m_finished = false;
    }
    void StopListening() {
        if (m_listening)
            ++m_listenGeneration;
        m_listening = false;
    }

    State m_state = State::Closed;
    bool m_listening = false;
    bool m_finished = false; ///< FinishSending ended the stream of this connection
    int m_bindPort = 0;
    QString m_bindAddress;
    qint64 m_generation = 0;
    qint64 m_listenGeneration = 0;
    QMap<qintptr, QString> m_requests;
    QByteArray m_input;
};
