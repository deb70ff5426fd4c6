// FakeFtpScale: a scripted file-transfer server on two simulated sockets, for faults a real
// server on loopback cannot be made to show, in simulated time.
#pragma once

#include "SimLoop.h"
#include "platform/TcpSocket.h"

#include <QMap>
#include <QStringList>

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
        connects << QStringLiteral("%1:%2").arg(host).arg(port);
        if (onConnect)
            onConnect(host, port);
    }
    void Bind(int port) override { m_bindPort = port; }
    bool Listen() override {
        Close();
        if (!listenWorks)
            return false;
        m_state = State::Listening;
        ++listens;
        return true;
    }
    int LocalPort() const override { return m_state == State::Listening ? listenPort : 0; }
    QString LocalAddress() const override { return localAddress; }
    void Accept(qintptr) override {
        Close();
        m_state = State::Connected;
        ++m_generation;
    }
    bool IsClosed() const override { return m_state == State::Closed; }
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
        const bool wasConnected = m_state == State::Connected;
        m_state = State::Closed;
        ++m_generation;
        if (wasConnected && onLocalClose)
            onLocalClose();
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
    /// The peer connects to this listening socket `delayMs` from now.
    void PeerConnects(qint64 delayMs = 0) {
        const qint64 generation = m_generation;
        m_loop.At(delayMs, [this, generation] {
            if (m_generation != generation || m_state != State::Listening)
                return;
            ++connectionRequests;
            if (OnConnectionRequest)
                OnConnectionRequest(connectionRequests);
        });
    }
    State GetState() const { return m_state; }

    QString localAddress = QStringLiteral("10.10.10.5");
    int listenPort = 4321;
    bool listenWorks = true;
    bool holdSends = false; ///< sent data never leaves the queue
    int msPerPiece = 0;     ///< how long each 64 KiB piece takes to go out
    QStringList connects;
    int listens = 0;
    int connectionRequests = 0;
    QByteArray written;
    std::function<void(const QString&, int)> onConnect;
    std::function<void(const QByteArray&)> onSent;
    std::function<void()> onLocalClose;

private:
    SimLoop& m_loop;
    State m_state = State::Closed;
    int m_bindPort = 0;
    qint64 m_generation = 0;
    QByteArray m_input;
};

/// A reply as the scale sends it: chunks, each `delayMs` after the command (or event) that
/// prompts it.
struct ScriptedReply {
    qint64 delayMs = 0;
    QString text;
};
using ReplyScript = QList<ScriptedReply>;

/// A file-transfer server played on the client's two sockets. By default it answers like a
/// healthy scale: welcome "220", "331", "230", "200" to TYPE and PORT, "150" to STOR and then
/// connects to the announced port, "226" when the data connection is closed, "221" to QUIT. Each
/// answer can be replaced by a script (an empty script is silence).
class FakeFtpScale {
public:
    FakeFtpScale(SimLoop& loop, SimTcpSocket& command, SimTcpSocket& data)
        : m_loop(loop), m_command(command), m_data(data) {
        replies = {
            {"welcome", {{0, "220 Scale ready\r\n"}}},
            {"USER", {{0, "331 Password required\r\n"}}},
            {"PASS", {{0, "230 Logged in\r\n"}}},
            {"TYPE", {{0, "200 Type set\r\n"}}},
            {"PORT", {{0, "200 PORT ok\r\n"}}},
            {"STOR", {{0, "150 Opening data connection\r\n"}}},
            {"end", {{0, "226 Transfer complete\r\n"}}},
            {"QUIT", {{0, "221 Bye\r\n"}}},
        };
        m_command.onConnect = [this](const QString&, int) {
            if (connectResult == QLatin1String("accept")) {
                m_loop.Post([this] {
                    m_command.PeerAccepts();
                    Play("welcome");
                });
            } else if (connectResult == QLatin1String("refuse")) {
                m_command.Fails(QStringLiteral("Connection refused"));
            } // "silent": no answer to the connection attempt at all
        };
        m_command.onSent = [this](const QByteArray& bytes) { Heard(QString::fromLatin1(bytes)); };
        m_data.onSent = [this](const QByteArray&) {
            if (closeDataAfterMs >= 0)
                m_data.PeerCloses(closeDataAfterMs);
        };
        m_data.onLocalClose = [this] {
            stored = m_data.written;
            m_data.written.clear();
            Play("end");
        };
    }

    /// "accept", "refuse" or "silent".
    QString connectResult = QStringLiteral("accept");
    QMap<QString, ReplyScript> replies;
    /// When the scale connects back to the data port: after its STOR reply ("STOR"), right after
    /// PORT ("PORT", as many servers do), or never ("never").
    QString connectBack = QStringLiteral("STOR");
    /// Closes the data connection this long after it got the first data (-1: never).
    qint64 closeDataAfterMs = -1;

    QStringList commands; ///< every command line heard, without CR LF
    QByteArray stored;    ///< the data of the last file, as the data connection carried it

private:
    void Heard(const QString& text) {
        for (QString line : text.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts)) {
            commands << line;
            const QString verb = line.section(QLatin1Char(' '), 0, 0).toUpper();
            const qint64 last = Play(verb);
            if (verb == connectBack)
                m_data.PeerConnects(last + 1);
        }
    }
    /// Sends the script of `key`; the delay of its last chunk.
    qint64 Play(const QString& key) {
        qint64 last = 0;
        for (const ScriptedReply& r : replies.value(key)) {
            if (r.text == QLatin1String("<close>"))
                m_command.PeerCloses(r.delayMs);
            else
                m_command.PeerSends(r.text, r.delayMs);
            last = qMax(last, r.delayMs);
        }
        return last;
    }

    SimLoop& m_loop;
    SimTcpSocket& m_command;
    SimTcpSocket& m_data;
};
