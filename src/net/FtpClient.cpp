// FtpClient: the command steps of the file-transfer client and the two kinds of wait under them.
#include "FtpClient.h"

#include <QScopeGuard>

using FtpLines::Verdict;
namespace Failure = FtpLines::Failure;

namespace {

// An unlimited wait still looks at its connection this often when no event wakes it; every change
// it waits for comes with an event, so this only bounds a missed one.
constexpr int kIdlePollMs = 1000;
// No event says when the system's queue for the data connection empties: look this often.
constexpr int kQueuePollMs = 100;

QString NoReplyWithin(int seconds) {
    return QStringLiteral("no reply within %1 s").arg(seconds);
}

} // namespace

FtpClient::FtpClient(Clock& clock, EventLoop& loop, TcpSocket& command, TcpSocket& data,
                     int& progressCounter)
    : m_clock(clock), m_loop(loop), m_channel(command, data) {
    m_channel.Transcript = [this](const QString& line) {
        if (Transcript)
            Transcript(line);
    };
    m_channel.DataProgress = [&progressCounter](qint64 sent) {
        progressCounter += static_cast<int>(sent);
    };
}

FtpClient::~FtpClient() = default;

bool FtpClient::Fail(const QString& why) {
    m_failure = why;
    return false;
}

bool FtpClient::Broken(Watch watch) const {
    const FtpChannelState& s = m_channel.State();
    const bool command = s.CommandBroken || m_channel.Command().IsClosed();
    if (watch == Watch::Command)
        return command;
    return command || s.DataBroken || m_channel.Data().IsClosed();
}

bool FtpClient::WaitFor(const std::function<bool()>& done, int limitSeconds, Watch watch) {
    const qint64 from = m_clock.Seconds();
    for (;;) {
        if (done())
            return true;
        if (Broken(watch))
            return false;
        if (limitSeconds > 0 && m_clock.Seconds() - from >= limitSeconds)
            return false;
        m_loop.WaitForEvents(limitSeconds > 0 ? m_clock.MsToNextSecond() : kIdlePollMs);
    }
}

bool FtpClient::AwaitReply(int limitSeconds) {
    if (WaitFor([this] { return m_channel.State().ReplyArrivedFlag; }, limitSeconds,
                Watch::Command))
        return true;
    return Fail(Broken(Watch::Command) ? Failure::Lost : NoReplyWithin(limitSeconds));
}

bool FtpClient::AwaitVerdict(FtpLines::Rule rule, int limitSeconds, const QString& lateText,
                             const QString& lostText) {
    const auto decided = [&] { return m_channel.Judge(rule) != Verdict::Wait; };
    if (!WaitFor(decided, limitSeconds, Watch::Command))
        return Fail(Broken(Watch::Command) ? lostText : lateText);
    switch (m_channel.Judge(rule)) {
    case Verdict::Ok:
        return true;
    case Verdict::TooLong:
        return Fail(Failure::TooLong);
    default:
        return Fail(m_channel.ReplyText());
    }
}

bool FtpClient::Expect(FtpLines::Rule rule, int limitSeconds) {
    return AwaitVerdict(rule, limitSeconds, NoReplyWithin(limitSeconds));
}

bool FtpClient::SendLine(const QString& line, bool waitSent) {
    m_channel.SendLine(line);
    if (waitSent &&
        !WaitFor([this] { return m_channel.State().CommandSentFlag; }, 0, Watch::Command))
        return Fail(Failure::Lost);
    return true;
}

bool FtpClient::ConnectServer(const QString& host, int port) {
    m_channel.Note(QStringLiteral("Connectting... ") + host);
    m_channel.Connect(host, port);
    // A scale behind a pulled cable or a firewall never answers the connection: give up as on a
    // silent welcome instead of waiting out the system's own time-out.
    // A welcome that came (and a close after it) says the connection was made, even when the
    // close has cleared ConnectedFlag again before this wait looked.
    const FtpChannelState& s = m_channel.State();
    if (!WaitFor([&s] { return s.ConnectedFlag || s.ReplyArrivedFlag; }, kConnectSeconds,
                 Watch::Command)) {
        const bool broken = Broken(Watch::Command);
        m_channel.Command().Close();
        m_channel.Note(QStringLiteral("Connect error."));
        return Fail(
            broken
                ? QStringLiteral("the connection to %1 failed: %2").arg(host, s.BrokenWhy)
                : QStringLiteral("no answer to the connection within %1 s").arg(kConnectSeconds));
    }
    m_channel.Note(QStringLiteral("Socket is connected,wait for welcome massage."));
    // The first reply within the usual limit; after a "120" (busy) the one that decides comes
    // within a shorter one.
    if (!AwaitReply(kReplySeconds) || !AwaitVerdict(FtpLines::Welcome, kWelcomeRetrySeconds,
                                                    NoReplyWithin(kWelcomeRetrySeconds))) {
        if (m_channel.Judge(FtpLines::Welcome) != Verdict::Refused)
            m_channel.Note(QStringLiteral("Connect error."));
        return false;
    }
    return true;
}

bool FtpClient::SendUser(bool anonymous, const QString& user) {
    return SendLine(anonymous ? QStringLiteral("USER anonymous") : QStringLiteral("USER ") + user,
                    true) &&
           Expect(FtpLines::UserAccepted, kReplySeconds);
}

bool FtpClient::SendPassword(bool anonymous, const QString& password) {
    const QString secret = anonymous ? QStringLiteral("flashkit@localhost") : password;
    // The final line of a multi-line reply gets the usual limit from the reply's first chunk.
    return SendLine(QStringLiteral("PASS ") + secret, true) && AwaitReply(kReplySeconds) &&
           AwaitVerdict(FtpLines::LoggedIn, kReplySeconds,
                        QStringLiteral("no final \"230 \" line within %1 s").arg(kReplySeconds),
                        QStringLiteral("the connection was lost before the login was confirmed"));
}

bool FtpClient::SendType(int type) {
    static const char* const names[] = {"A", "E", "I", "L"};
    if (type < 1 || type > 4)
        return Fail(QStringLiteral("no such transfer type"));
    return SendLine(QStringLiteral("TYPE ") + QLatin1String(names[type - 1]), false) &&
           Expect(FtpLines::CommandOk, kReplySeconds);
}

bool FtpClient::SendPort() {
    if (!m_channel.Listen())
        return Fail(Failure::NoDataPort);
    const auto port = static_cast<quint16>(m_channel.Data().LocalPort());
    return SendLine(FtpLines::PortLine(m_channel.Command().LocalAddress(), port), true) &&
           Expect(FtpLines::CommandOk, kReplySeconds);
}

bool FtpClient::StoreBuffer(const QString& remoteName, const QByteArray& bytes) {
    // Only the scale's confirmation ends a file in order. On any other end a scale that takes a
    // data connection's normal close for the file's end would keep a cut-off image: the data
    // connection is reset instead, also when its close in order is still under way.
    bool stored = false;
    const auto resetUnlessStored = qScopeGuard([&] {
        if (!stored)
            m_channel.Data().Abort();
    });
    if (!SendType(3) || !SendPort())
        return false;
    if (!SendLine(QStringLiteral("STOR ") + remoteName, false) ||
        !Expect(FtpLines::StoreAccepted, kReplySeconds))
        return false;
    m_channel.ClearReply();

    const FtpChannelState& s = m_channel.State();
    const auto refused = [this] { return m_channel.RefusedMeanwhile(); };
    const bool accepted = WaitFor([&] { return s.DataAcceptedFlag || refused(); }, 0, Watch::Data);
    if (!accepted || refused())
        return Fail(refused() ? m_channel.ReplyText()
                              : QStringLiteral("the data connection did not come"));

    m_channel.SendData(bytes);
    const bool sent = WaitFor([&] { return s.DataSentFlag || refused(); }, 0, Watch::Data);
    if (!sent || refused())
        return Fail(refused() ? m_channel.ReplyText() : Failure::LostWhileSending);
    // The end of the stream marks the end of the file for the server; the connection itself
    // stays until the verdict, so the system's queue for it can be watched.
    m_channel.Data().FinishSending();
    AwaitDataTaken();

    // One window for the confirmation, which a "125" before it does not restart.
    const bool confirmed = AwaitVerdict(
        FtpLines::Transferred, kConfirmSeconds,
        QStringLiteral("no \"226\" within %1 s of the file's end").arg(kConfirmSeconds));
    // Confirmed: the close in order; otherwise the guard above resets the connection.
    if (confirmed)
        m_channel.Data().Close();
    return stored = confirmed;
}

void FtpClient::AwaitDataTaken() {
    const FtpChannelState& s = m_channel.State();
    TcpSocket& data = m_channel.Data();
    qint64 least = data.UnsentBytes();
    qint64 since = m_clock.Seconds();
    for (;;) {
        if (m_channel.Judge(FtpLines::Transferred) != Verdict::Wait || s.DataBroken ||
            Broken(Watch::Command))
            return;
        const qint64 held = data.UnsentBytes();
        if (held == 0)
            return;
        if (held < least) {
            least = held;
            since = m_clock.Seconds();
        } else if (m_clock.Seconds() - since >= kConfirmSeconds) {
            return; // the scale stopped taking data: the window decides
        }
        m_loop.WaitForEvents(kQueuePollMs);
    }
}

bool FtpClient::SendQuit() {
    if (!SendLine(QStringLiteral("QUIT"), true) || !Expect(FtpLines::LoggedOut, kQuitSeconds))
        return false;
    m_channel.Command().Close();
    return true;
}

void FtpClient::Abort() {
    m_channel.Data().Abort();
    m_channel.Command().Close();
}
