// FtpClient: the file-transfer command client that logs into a scale and stores one file on it.
#pragma once

#include "core/AppState.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QString>

#include <functional>

/// What the socket events have told the client. The operations clear the flags they wait on
/// before they send, so an event left over from an earlier step satisfies a wait only when it
/// arrives after that clearing.
struct FtpClientState {
    bool ConnectedFlag = false;    ///< the command connection is established
    bool ReplyArrivedFlag = false; ///< a reply chunk arrived since the flag was cleared
    QString LastReply;             ///< the latest chunk on the command connection
    /// The first chunk since ReplyArrivedFlag was cleared: a reply that comes in pieces is judged
    /// on its beginning, however many pieces arrive before the waiting step looks.
    QString FirstReply;
    /// Every chunk since the flag was cleared, for the final line of a multi-line reply.
    QString RepliesSinceClear;
    bool CommandSentFlag = false;  ///< the command connection sent what it was handed
    bool DataAcceptedFlag = false; ///< the scale's data connection was accepted
    bool DataSentFlag = false;     ///< the data connection sent what it was handed
    bool CommandBroken = false;    ///< the command connection failed or the peer closed it
    bool DataBroken = false;       ///< the data connection failed or the peer closed it
};

/// The file-transfer client on one command socket and one data socket (active mode: the scale
/// connects back to the data socket for every file). Each operation sends one command, waits in
/// the event loop for the reply and returns true on the expected one. Waits without a limit of
/// their own still end, with false, when the connection they wait on fails or is closed (Abort
/// closes both).
class FtpClient {
public:
    /// `progressCounter` counts the bytes the data connection has sent (the caller zeroes it).
    FtpClient(Clock& clock, EventLoop& loop, TcpSocket& command, TcpSocket& data,
              int& progressCounter);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    /// Opens the command connection to `host` and waits for the welcome: "220", or "120"
    /// followed by any further reply.
    bool ConnectServer(const QString& host, int port);
    bool SendUser(bool anonymous, const QString& user);
    /// "230 ", or a "230-" reply up to its final "230 " line.
    bool SendPassword(bool anonymous, const QString& password);
    /// 1 "TYPE A", 2 "TYPE E", 3 "TYPE I", 4 "TYPE L".
    bool SendType(int type);
    /// Listens afresh on the data socket and announces it with PORT.
    bool SendPort();
    /// TYPE I, PORT, STOR `remoteName`, all of `bytes` in one send on the data connection, its
    /// close, and the "226" that confirms the file.
    bool StoreBuffer(const QString& remoteName, const QByteArray& bytes);
    /// "221" closes the command connection and gives true; any other reply leaves it open.
    bool SendQuit();
    /// Closes both connections at once, so that whatever step waits ends with false: how a
    /// Cancel stops a transfer.
    void Abort();

    /// The dialogue as it goes, one note at a time (command lines with the password masked,
    /// replies as received, the client's own notes); unset: no transcript.
    std::function<void(const QString&)> Transcript;

    /// Why the last operation that gave false did so: the scale's reply, or what happened
    /// instead of one.
    QString FailureText() const { return m_failure; }

    const FtpClientState& State() const { return m_state; }

    /// The reply limits, in whole seconds.
    static constexpr int kReplySeconds = 20;
    static constexpr int kQuitSeconds = 10;
    static constexpr int kWelcomeRetrySeconds = 10;
    static constexpr int kConfirmSeconds = 10;
    static constexpr int kConnectSeconds = 20;

private:
    enum class Watch { Command, Data };

    void BindEvents();
    void Note(const QString& text);
    bool SendLine(const QString& line, bool waitSent);
    bool Fail(const QString& why);
    void ClearReply();

    /// Waits until `done` holds, or `limitSeconds` whole seconds have passed (0: no limit), or
    /// the watched connection is broken. True only when `done` held.
    bool WaitFor(const std::function<bool()>& done, int limitSeconds, Watch watch);
    bool Broken(Watch watch) const;
    /// A reply wait: true when a reply arrived within the limit; false (with the reason noted)
    /// otherwise.
    bool AwaitReply(int limitSeconds);
    QString ReplyCode(int length = 3) const { return m_state.FirstReply.left(length); }

    Clock& m_clock;
    EventLoop& m_loop;
    TcpSocket& m_command;
    TcpSocket& m_data;
    int& m_progressCounter;
    FtpClientState m_state;
    QString m_failure;
    QString m_commandError; ///< what the socket said when the command connection failed
};
