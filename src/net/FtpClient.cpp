// FtpClient: the command lines, the socket event handlers and the two kinds of wait of the
// file-transfer client.
#include "FtpClient.h"

#include "FtpLines.h"

using FtpLines::IsRefusal;
using FtpLines::OneLine;
using FtpLines::ReplyLines;

namespace {

// An unlimited wait still looks at its connection this often when no event wakes it; every change
// it waits for comes with an event, so this only bounds a missed one.
constexpr int kIdlePollMs = 1000;

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

FtpClient::FtpClient(Clock& clock, EventLoop& loop, TcpSocket& command, TcpSocket& data,
                     int& progressCounter)
    : m_clock(clock), m_loop(loop), m_command(command), m_data(data),
      m_progressCounter(progressCounter) {
    BindEvents();
}

FtpClient::~FtpClient() {
    m_command.Unbind();
    m_data.Unbind();
}

void FtpClient::BindEvents() {
    m_command.OnConnected = [this] {
        m_state.ConnectedFlag = true;
        Note(QStringLiteral("FTP connected."));
    };
    m_command.OnDataArrival = [this](qint64) {
        const QString text = m_command.Receive();
        if (text.isEmpty())
            return;
        if (!m_state.ReplyArrivedFlag) {
            m_state.FirstReply = text;
            m_state.RepliesSinceClear.clear();
        }
        m_state.RepliesSinceClear += text;
        m_state.LastReply = text;
        m_state.ReplyArrivedFlag = true;
        Note(text);
    };
    m_command.OnSendComplete = [this] { m_state.CommandSentFlag = true; };
    m_command.OnClosed = [this] {
        m_command.Close();
        m_state.ConnectedFlag = false;
        m_state.CommandBroken = true;
        Note(QStringLiteral("The scale closed the connection."));
    };
    m_command.OnError = [this](const QString& description) {
        m_state.CommandBroken = true;
        m_commandError = description;
        Note(QStringLiteral("Connection error: ") + description);
    };

    m_data.OnConnectionRequest = [this](qintptr id) {
        if (!m_data.IsClosed())
            m_data.Close();
        m_data.Accept(id);
        m_state.DataAcceptedFlag = true;
    };
    m_data.OnDataArrival = [this](qint64) { m_data.Receive(); };
    m_data.OnSendProgress = [this](qint64 sent, qint64) {
        m_progressCounter += static_cast<int>(sent);
    };
    m_data.OnSendComplete = [this] { m_state.DataSentFlag = true; };
    m_data.OnClosed = [this] {
        m_data.Close();
        m_state.DataBroken = true;
    };
    m_data.OnError = [this](const QString& description) {
        m_state.DataBroken = true;
        Note(QStringLiteral("Data connection error: ") + description);
    };
}

void FtpClient::Note(const QString& text) {
    if (!Transcript)
        return;
    for (const QString& line : ReplyLines(text))
        Transcript(line);
}

bool FtpClient::Fail(const QString& why) {
    m_failure = why;
    return false;
}

void FtpClient::ClearReply() {
    m_state.ReplyArrivedFlag = false;
    m_state.FirstReply.clear();
    m_state.RepliesSinceClear.clear();
}

bool FtpClient::Broken(Watch watch) const {
    const bool command = m_state.CommandBroken || m_command.IsClosed();
    if (watch == Watch::Command)
        return command;
    return command || m_state.DataBroken || m_data.IsClosed();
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
    if (WaitFor([this] { return m_state.ReplyArrivedFlag; }, limitSeconds, Watch::Command))
        return true;
    if (Broken(Watch::Command))
        return Fail(QStringLiteral("the connection to the scale was lost"));
    return Fail(QStringLiteral("no reply within %1 s").arg(limitSeconds));
}

bool FtpClient::SendLine(const QString& line, bool waitSent) {
    m_state.CommandSentFlag = false;
    m_command.SendText(line + kCrLf);
    if (waitSent && !WaitFor([this] { return m_state.CommandSentFlag; }, 0, Watch::Command))
        return Fail(QStringLiteral("the connection to the scale was lost"));
    Note(FtpLines::Masked(line));
    return true;
}

bool FtpClient::ConnectServer(const QString& host, int port) {
    Note(QStringLiteral("Connectting... ") + host);
    m_state.ConnectedFlag = false;
    m_state.CommandBroken = false;
    m_commandError.clear();
    ClearReply();
    m_state.CommandSentFlag = false;
    m_command.Connect(host, port);
    // A scale behind a pulled cable or a firewall never answers the connection: give up as on a
    // silent welcome instead of waiting out the system's own time-out.
    // A welcome that came (and a close after it) says the connection was made, even when the
    // close has cleared ConnectedFlag again before this wait looked.
    if (!WaitFor([this] { return m_state.ConnectedFlag || m_state.ReplyArrivedFlag; },
                 kConnectSeconds, Watch::Command)) {
        const bool broken = Broken(Watch::Command);
        m_command.Close();
        Note(QStringLiteral("Connect error."));
        return Fail(
            broken
                ? QStringLiteral("the connection to %1 failed: %2").arg(host, m_commandError)
                : QStringLiteral("no answer to the connection within %1 s").arg(kConnectSeconds));
    }
    Note(QStringLiteral("Socket is connected,wait for welcome massage."));
    if (!AwaitReply(kReplySeconds)) {
        Note(QStringLiteral("Connect error."));
        return false;
    }
    const QString code = ReplyCode();
    if (code == QLatin1String("220"))
        return true;
    if (code != QLatin1String("120"))
        return Fail(OneLine(m_state.RepliesSinceClear));
    // Busy: any further reply (in this chunk or a later one) says the server is ready.
    if (ReplyLines(m_state.RepliesSinceClear).size() > 1)
        return true;
    ClearReply();
    if (!AwaitReply(kWelcomeRetrySeconds)) {
        Note(QStringLiteral("Connect error."));
        return false;
    }
    return true;
}

bool FtpClient::SendUser(bool anonymous, const QString& user) {
    ClearReply();
    if (!SendLine(anonymous ? QStringLiteral("USER anonymous") : QStringLiteral("USER ") + user,
                  true))
        return false;
    if (!AwaitReply(kReplySeconds))
        return false;
    return ReplyCode() == QLatin1String("331") || Fail(OneLine(m_state.RepliesSinceClear));
}

bool FtpClient::SendPassword(bool anonymous, const QString& password) {
    ClearReply();
    const QString secret = anonymous ? QStringLiteral("flashkit@localhost") : password;
    if (!SendLine(QStringLiteral("PASS ") + secret, true))
        return false;
    if (!AwaitReply(kReplySeconds))
        return false;
    const QString code = ReplyCode(4);
    if (code == QLatin1String("230 "))
        return true;
    if (code != QLatin1String("230-"))
        return Fail(OneLine(m_state.RepliesSinceClear));
    // A multi-line reply ends with its "230 " line, in this chunk or a later one.
    const bool ended =
        WaitFor([this] { return m_state.RepliesSinceClear.indexOf(QLatin1String("230 "), 4) >= 0; },
                0, Watch::Command);
    return ended || Fail(QStringLiteral("the connection was lost before the login was confirmed"));
}

bool FtpClient::SendType(int type) {
    static const char* const names[] = {"A", "E", "I", "L"};
    if (type < 1 || type > 4)
        return Fail(QStringLiteral("no such transfer type"));
    ClearReply();
    if (!SendLine(QStringLiteral("TYPE ") + QLatin1String(names[type - 1]), false))
        return false;
    if (!AwaitReply(kReplySeconds))
        return false;
    return ReplyCode() == QLatin1String("200") || Fail(OneLine(m_state.RepliesSinceClear));
}

bool FtpClient::SendPort() {
    m_data.Close();
    // A server may connect back as soon as it has the PORT, before it answers the STOR: the
    // acceptance counts from the fresh listen on.
    m_state.DataAcceptedFlag = false;
    m_state.DataBroken = false;
    if (!m_data.Listen())
        return Fail(QStringLiteral("no local port to listen on for the data connection"));
    const auto port = static_cast<quint16>(m_data.LocalPort());
    const QString line = FtpLines::PortLine(m_command.LocalAddress(), port);
    ClearReply();
    if (!SendLine(line, true))
        return false;
    if (!AwaitReply(kReplySeconds))
        return false;
    return ReplyCode() == QLatin1String("200") || Fail(OneLine(m_state.RepliesSinceClear));
}

bool FtpClient::StoreBuffer(const QString& remoteName, const QByteArray& bytes) {
    if (!SendType(3) || !SendPort())
        return false;
    ClearReply();
    if (!SendLine(QStringLiteral("STOR ") + remoteName, false))
        return false;
    if (!AwaitReply(kReplySeconds))
        return false;
    // "125" says the data connection is open already (the server connected after PORT).
    const QString code = ReplyCode();
    if (code != QLatin1String("150") && code != QLatin1String("125"))
        return Fail(OneLine(m_state.RepliesSinceClear));
    ClearReply();

    // While the data flows the server speaks only to refuse ("425 cannot open", "426 aborted").
    const auto refused = [this] {
        return m_state.ReplyArrivedFlag && IsRefusal(m_state.FirstReply);
    };
    const bool accepted =
        WaitFor([&] { return m_state.DataAcceptedFlag || refused(); }, 0, Watch::Data);
    if (!accepted || refused())
        return Fail(refused() ? OneLine(m_state.RepliesSinceClear)
                              : QStringLiteral("the data connection did not come"));

    m_state.DataSentFlag = false;
    if (bytes.isEmpty())
        m_state.DataSentFlag = true; // nothing to send: no send-complete event would come
    else
        m_data.Send(bytes);
    const bool sent = WaitFor([&] { return m_state.DataSentFlag || refused(); }, 0, Watch::Data);
    if (!sent || refused())
        return Fail(refused() ? OneLine(m_state.RepliesSinceClear)
                              : QStringLiteral("the data connection was lost while sending"));
    // The close marks the end of the file for the server.
    m_data.Close();

    // The window for the confirmation is not restarted by a "125".
    const qint64 from = m_clock.Seconds();
    for (;;) {
        if (m_state.ReplyArrivedFlag) {
            const QStringList lines = ReplyLines(m_state.RepliesSinceClear);
            qsizetype n = 0;
            while (n < lines.size() && lines[n].startsWith(QLatin1String("125")))
                ++n;
            if (n < lines.size())
                return lines[n].startsWith(QLatin1String("226")) ||
                       Fail(OneLine(m_state.RepliesSinceClear));
            ClearReply(); // only "125" so far: the wait goes on
        }
        if (Broken(Watch::Command))
            return Fail(QStringLiteral("the connection to the scale was lost"));
        if (m_clock.Seconds() - from >= kConfirmSeconds)
            return Fail(
                QStringLiteral("no \"226\" within %1 s of the file's end").arg(kConfirmSeconds));
        m_loop.WaitForEvents(m_clock.MsToNextSecond());
    }
}

bool FtpClient::SendQuit() {
    ClearReply();
    if (!SendLine(QStringLiteral("QUIT"), true))
        return false;
    if (!AwaitReply(kQuitSeconds))
        return false;
    if (ReplyCode() != QLatin1String("221"))
        return Fail(OneLine(m_state.RepliesSinceClear));
    m_command.Close();
    return true;
}

void FtpClient::Abort() {
    m_command.Close();
    m_data.Close();
}
