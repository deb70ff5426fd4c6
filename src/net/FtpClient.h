// FtpClient: the file-transfer command client that logs into a scale and stores one file on it.
#pragma once

#include "FtpChannel.h"
#include "platform/Platform.h"

#include <QByteArray>
#include <QString>

#include <functional>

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

    /// Opens the command connection to `host` and waits for the welcome: "220", also after a
    /// "120" (busy), for which a shorter limit starts.
    bool ConnectServer(const QString& host, int port);
    bool SendUser(bool anonymous, const QString& user);
    /// "230 ", or a "230-" reply up to its final "230 " line.
    bool SendPassword(bool anonymous, const QString& password);
    /// 1 "TYPE A", 2 "TYPE E", 3 "TYPE I", 4 "TYPE L".
    bool SendType(int type);
    /// Listens afresh on the data socket and announces it with PORT.
    bool SendPort();
    /// TYPE I, PORT, STOR `remoteName`, all of `bytes` in one send on the data connection, its
    /// end, and the "226" that confirms the file: within kConfirmSeconds of the moment the
    /// system holds nothing more for the scale (or the scale closed the data connection).
    /// Ended any other way, the data connection is reset.
    bool StoreBuffer(const QString& remoteName, const QByteArray& bytes);
    /// "221" closes the command connection and gives true; any other reply leaves it open.
    bool SendQuit();
    /// Resets the data connection and closes the command connection at once, so that whatever
    /// step waits ends with false and the scale keeps nothing of a file under way: how a Cancel
    /// stops a transfer.
    void Abort();

    /// The dialogue as it goes, one note at a time (command lines with the password masked,
    /// replies as received, the client's own notes); unset: no transcript.
    std::function<void(const QString&)> Transcript;

    /// Why the last operation that gave false did so: the scale's reply, or what happened
    /// instead of one.
    QString FailureText() const { return m_failure; }

    const FtpChannelState& State() const { return m_channel.State(); }

    /// The reply limits, in whole seconds.
    static constexpr int kReplySeconds = 20;
    static constexpr int kQuitSeconds = 10;
    static constexpr int kWelcomeRetrySeconds = 10;
    static constexpr int kConfirmSeconds = 10;
    static constexpr int kConnectSeconds = 20;

private:
    enum class Watch { Command, Data };

    bool SendLine(const QString& line, bool waitSent);
    bool Fail(const QString& why);

    /// Waits until `done` holds, or `limitSeconds` whole seconds have passed (0: no limit), or
    /// the watched connection is broken. True only when `done` held.
    bool WaitFor(const std::function<bool()>& done, int limitSeconds, Watch watch);
    bool Broken(Watch watch) const;
    /// A reply wait: true when a reply arrived within the limit; false (with the reason noted)
    /// otherwise.
    bool AwaitReply(int limitSeconds);
    /// Waits until `rule` decides on the replies: true when it accepts them. Otherwise false with
    /// the scale's reply, with `lateText` when `limitSeconds` (0: no limit) passed first, or with
    /// `lostText` when the command connection broke.
    bool AwaitVerdict(FtpLines::Rule rule, int limitSeconds, const QString& lateText,
                      const QString& lostText = FtpLines::Failure::Lost);
    /// The usual reply wait of a command: the verdict within `limitSeconds`.
    bool Expect(FtpLines::Rule rule, int limitSeconds);
    /// After the file's end went to the system: waits until the system holds nothing more for
    /// the scale, the scale closed the data connection or answered, or the queue has not shrunk
    /// for kConfirmSeconds. A slow scale still reading is not to be timed out meanwhile.
    void AwaitDataTaken();

    Clock& m_clock;
    EventLoop& m_loop;
    FtpChannel m_channel;
    QString m_failure;
};
