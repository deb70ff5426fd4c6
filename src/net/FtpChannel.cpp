// FtpChannel: the socket event handlers of one scale's connections and the steps that reset them.
#include "FtpChannel.h"

namespace {

const QString kCrLf = QStringLiteral("\r\n");

} // namespace

FtpChannel::FtpChannel(TcpSocket& command, TcpSocket& data) : m_command(command), m_data(data) {
    BindEvents();
}

FtpChannel::~FtpChannel() {
    m_command.Unbind();
    m_data.Unbind();
}

void FtpChannel::BindEvents() {
    m_command.OnConnected = [this] {
        m_state.ConnectedFlag = true;
        Note(QStringLiteral("FTP connected."));
    };
    m_command.OnDataArrival = [this](qint64) {
        const QString text = m_command.Receive();
        if (text.isEmpty())
            return;
        if (!m_state.ReplyArrivedFlag) {
            m_state.FirstReply = text.left(FtpLines::Replies::kLineLimit);
            m_state.RepliesSinceClear.Clear();
        }
        m_state.ReplyArrivedFlag = true;
        // Past the bound the server is not answering: what it goes on sending is dropped, so
        // that neither memory nor the transcript grows with it.
        if (m_state.RepliesSinceClear.TooLong())
            return;
        if (!m_state.RepliesSinceClear.Add(text)) {
            Note(QStringLiteral("Reply too long: the rest is not kept."));
            return;
        }
        Note(text);
    };
    m_command.OnSendComplete = [this] { m_state.CommandSentFlag = true; };
    m_command.OnClosed = [this] {
        m_command.Close();
        m_state.ConnectedFlag = false;
        m_state.CommandBroken = true;
        m_state.BrokenWhy = FtpLines::Failure::ScaleClosed;
        Note(QStringLiteral("The scale closed the connection."));
    };
    m_command.OnError = [this](const QString& description) {
        m_state.CommandBroken = true;
        m_state.BrokenWhy = description;
        Note(QStringLiteral("Connection error: ") + description);
    };

    m_data.OnConnectionRequest = [this](qintptr id) {
        // The port goes out in clear text with PORT: whoever else connects to it must not get
        // the file, nor take the place of the scale's own connection.
        const QString from = m_data.RequestPeerAddress(id);
        const QString scale = m_command.PeerAddress();
        if (from.isEmpty() || from != scale) {
            m_data.Refuse(id);
            Note(QStringLiteral("data connection from %1 refused: not the scale").arg(from));
            return;
        }
        m_data.Accept(id);
        // A break of the connection this one replaces says nothing about it.
        m_state.DataAcceptedFlag = true;
        m_state.DataBroken = false;
    };
    m_data.OnDataArrival = [this](qint64) { m_data.Receive(); };
    m_data.OnSendProgress = [this](qint64 sent, qint64) {
        if (DataProgress)
            DataProgress(sent);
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

void FtpChannel::Note(const QString& text) const {
    if (!Transcript)
        return;
    for (const QString& line : FtpLines::ReplyLines(text))
        Transcript(line);
}

void FtpChannel::Connect(const QString& host, int port) {
    // A data connection accepted before this attempt (the scale's late one from the last round)
    // carries no file of this one.
    m_state.DataAcceptedFlag = false;
    m_state.DataBroken = false;
    m_state.ConnectedFlag = false;
    m_state.CommandBroken = false;
    m_state.BrokenWhy.clear();
    m_state.CommandSentFlag = false;
    m_state.DataSentFlag = false;
    ClearReply();
    m_command.Connect(host, port);
}

void FtpChannel::ClearReply() {
    m_state.ReplyArrivedFlag = false;
    m_state.FirstReply.clear();
    m_state.RepliesSinceClear.Clear();
}

void FtpChannel::SendLine(const QString& line) {
    ClearReply();
    m_state.CommandSentFlag = false;
    m_command.SendText(line + kCrLf);
    Note(FtpLines::Masked(line));
}

bool FtpChannel::Listen(std::optional<int> port) {
    if (port)
        m_data.Bind(*port);
    // Only where the scale reaches this machine: no other network sees the port.
    m_data.BindAddress(m_command.LocalAddress());
    m_state.DataAcceptedFlag = false;
    m_state.DataBroken = false;
    return m_data.Listen();
}

void FtpChannel::SendData(const QByteArray& bytes) {
    m_state.DataSentFlag = false;
    if (bytes.isEmpty())
        m_state.DataSentFlag = true; // nothing to send: no send-complete event would come
    else
        m_data.Send(bytes);
}
