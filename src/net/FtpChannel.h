// FtpChannel: one scale's command and data connections and what their events have told.
#pragma once

#include "FtpLines.h"
#include "platform/TcpSocket.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <optional>

/// What the socket events have told. The drivers clear the flags they wait on before they send,
/// so an event left over from an earlier step satisfies a wait only when it arrives after that
/// clearing.
struct FtpChannelState {
    bool ConnectedFlag = false;    ///< the command connection is established (a close clears it)
    bool ReplyArrivedFlag = false; ///< a reply chunk arrived since the flag was cleared
    /// The start of the first chunk since ReplyArrivedFlag was cleared (at most a line's bound):
    /// a refusal while the data flows is judged on it, however many pieces arrive before the
    /// driver looks.
    QString FirstReply;
    /// Every chunk since the flag was cleared, which the reply rules judge as one text; bounded,
    /// past which the chunks are neither kept nor noted.
    FtpLines::Replies RepliesSinceClear;
    bool CommandSentFlag = false;  ///< the command connection sent what it was handed
    bool DataAcceptedFlag = false; ///< the scale's data connection was accepted
    bool DataSentFlag = false;     ///< the data connection sent what it was handed
    bool CommandBroken = false;    ///< the command connection failed or the peer closed it
    bool DataBroken = false;       ///< the data connection failed or the peer closed it
    /// What the socket said when the command connection broke, or that the scale closed it.
    QString BrokenWhy;
};

/// One scale's two connections of the file-transfer dialogue (active mode: the scale connects
/// back to the data socket for every file) and the one set of handlers for their events. The
/// client of one scale blocks on it step by step; each slot of the batch steps it as its turn
/// comes. Neither waits here: the channel only records.
class FtpChannel {
public:
    FtpChannel(TcpSocket& command, TcpSocket& data);
    ~FtpChannel();
    FtpChannel(const FtpChannel&) = delete;
    FtpChannel& operator=(const FtpChannel&) = delete;

    const FtpChannelState& State() const { return m_state; }
    TcpSocket& Command() const { return m_command; }
    TcpSocket& Data() const { return m_data; }

    /// Starts a fresh connection attempt: what an earlier one left (a data connection accepted
    /// since included) is forgotten first.
    void Connect(const QString& host, int port);
    /// Forgets the replies so far; the next chunk starts the reply the driver waits for.
    void ClearReply();
    /// Sends `line` with its line end (forgetting the replies so far and the last send's
    /// completion) and notes it, the password masked.
    void SendLine(const QString& line);
    /// Closes the data connection and listens on the command connection's local address, on
    /// `port` when given (a listener already open there stays); an acceptance or a break from
    /// before counts no more. A server may connect back as soon as it has the PORT, before it
    /// answers the STOR, so the acceptance counts from the listen on. Only a connection from the
    /// command connection's peer is accepted; any other is refused at once and noted.
    bool Listen(std::optional<int> port = std::nullopt);
    /// Hands `bytes` to the data connection; DataSentFlag says when they are out.
    void SendData(const QByteArray& bytes);

    /// The replies since the last clearing, judged by `rule`; Wait while none came, TooLong when
    /// they passed their bound undecided.
    FtpLines::Verdict Judge(FtpLines::Rule rule) const {
        return m_state.ReplyArrivedFlag ? rule(m_state.RepliesSinceClear) : FtpLines::Verdict::Wait;
    }
    /// The scale spoke to refuse: while the data flows it speaks only for that ("425", "426").
    bool RefusedMeanwhile() const {
        return m_state.ReplyArrivedFlag && FtpLines::IsRefusal(m_state.FirstReply);
    }
    /// The replies since the last clearing as one line for the log.
    QString ReplyText() const { return m_state.RepliesSinceClear.OneLine(); }

    /// Writes one note to the transcript, a line at a time.
    void Note(const QString& text) const;

    /// The dialogue as it goes, one line at a time (command lines with the password masked,
    /// replies as received, the drivers' own notes); unset: no transcript.
    std::function<void(const QString&)> Transcript;
    /// Counts the bytes the data connection has sent, as the socket reports them.
    std::function<void(qint64 sent)> DataProgress;

private:
    void BindEvents();

    TcpSocket& m_command;
    TcpSocket& m_data;
    FtpChannelState m_state;
};
