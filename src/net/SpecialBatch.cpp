// SpecialBatch: the slots' state machine, their socket events, their timers and the loop's pacing.
#include "SpecialBatch.h"

#include "FtpLines.h"
#include "ProgramOverNetwork.h"

using FtpLines::IsRefusal;
using FtpLines::OneLine;
using FtpLines::ReplyLines;

namespace {

const QString kCrLf = QStringLiteral("\r\n");
const QByteArray kNoBytes;
const QString kNoText;

// When no event announces a change the loop waits for, it still looks this often.
constexpr int kIdlePollMs = 1000;

// The first line of `text` that does not start with `skip` (a preliminary reply), or empty when
// every line so far is one.
QString FirstLineBut(const QString& text, QLatin1String skip) {
    for (const QString& line : ReplyLines(text))
        if (!line.startsWith(skip))
            return line;
    return {};
}

} // namespace

qint64 BatchFiles::Total() const {
    qint64 total = 0;
    for (int step = 1; step <= 3; ++step)
        if (KindSelected[step - 1])
            total += Image(step).size();
    return total;
}

QString BatchFiles::RemoteName(int step) const {
    switch (step) {
    case 1:
        // The batch always stores a decoded main image; "?" is the scale's first image.
        return QStringLiteral("<tx300>main/program") +
               (ImageNumber == 1 ? QStringLiteral("?") : QString::number(ImageNumber)) +
               QStringLiteral(".hex");
    case 2:
        return QStringLiteral("tx300const_") + ConstStartText + QStringLiteral(".txb");
    case 3:
        return QStringLiteral("tx300font_") + BitmapStartText + QStringLiteral(".bin");
    default:
        return {};
    }
}

const QByteArray& BatchFiles::Image(int step) const {
    switch (step) {
    case 1:
        return MainImage;
    case 2:
        return ConstImage;
    case 3:
        return BitmapImage;
    default:
        return kNoBytes;
    }
}

const QString& BatchFiles::Label(int step) const {
    switch (step) {
    case 1:
        return MainLabel;
    case 2:
        return ConstLabel;
    case 3:
        return BitmapLabel;
    default:
        return kNoText;
    }
}

/// One scale's slot: its sockets, what their events told, and where its dialogue stands.
struct SpecialBatch::Slot {
    int index = 0;
    QString host;
    std::unique_ptr<TcpSocket> cmd;
    std::unique_ptr<TcpSocket> data;
    std::unique_ptr<Timer> timer;

    // Set by the socket events, read and cleared by the loop.
    bool Connected = false;
    bool ReplyArrived = false;
    QString Reply;   ///< the first chunk since ReplyArrived was cleared: the reply is judged on it
    QString Replies; ///< every chunk since then, for the lines of a multi-line reply
    bool CommandSent = false;
    bool DataAccepted = false;
    bool DataSent = false;
    bool CommandBroken = false;
    bool DataBroken = false;
    QString BrokenWhy;

    int State = SlotStates::Idle;
    bool Active = false;
    bool FirstPass = true;
    int FileStep = 0;
    int DataPort = 0;
    qint64 Stamp = 0;       ///< steady whole seconds
    qint64 BytesSent = 0;   ///< this round, over every file
    qint64 FileFrom = 0;    ///< BytesSent when the file in hand began
    qint64 FileStartMs = 0; ///< steady milliseconds when the file in hand began to go out
    QString RemoteName;     ///< of the file in hand
    bool AwaitFinal230 = false;

    void ClearReply() {
        ReplyArrived = false;
        Reply.clear();
        Replies.clear();
    }
};

SpecialBatch::SpecialBatch(Clock& clock, EventLoop& loop, const TcpSocketFactory& sockets,
                           QStringList hosts, int port, SlotReport& report)
    : m_clock(clock), m_loop(loop), m_hosts(std::move(hosts)), m_port(port), m_report(report) {
    for (int i = 0; i < kSlots; ++i) {
        auto s = std::make_unique<Slot>();
        s->index = i + 1;
        s->host = m_hosts.value(i);
        s->cmd = sockets();
        s->data = sockets();
        s->timer = m_loop.CreateTimer(1000);
        BindEvents(*s);
        m_slots[i] = std::move(s);
    }
}

SpecialBatch::~SpecialBatch() {
    for (auto& s : m_slots) {
        s->timer->SetEnabled(false);
        s->timer->OnTick = nullptr;
        for (TcpSocket* socket : {s->cmd.get(), s->data.get()}) {
            socket->Close();
            socket->Unbind();
        }
    }
}

void SpecialBatch::BindEvents(Slot& s) {
    Slot* p = &s;
    s.cmd->OnConnected = [p] { p->Connected = true; };
    s.cmd->OnDataArrival = [this, p](qint64) {
        const QString text = p->cmd->Receive();
        if (text.isEmpty())
            return;
        if (!p->ReplyArrived) {
            p->Reply = text;
            p->Replies.clear();
        }
        p->Replies += text;
        p->ReplyArrived = true;
        Note(*p, text);
    };
    s.cmd->OnSendComplete = [p] { p->CommandSent = true; };
    s.cmd->OnClosed = [this, p] {
        p->cmd->Close();
        p->CommandBroken = true;
        p->BrokenWhy = QStringLiteral("the scale closed the connection");
        Note(*p, QStringLiteral("The scale closed the connection."));
    };
    s.cmd->OnError = [this, p](const QString& description) {
        p->CommandBroken = true;
        p->BrokenWhy = description;
        Note(*p, QStringLiteral("Connection error: ") + description);
    };

    s.data->OnConnectionRequest = [p](qintptr id) {
        if (!p->data->IsClosed())
            p->data->Close();
        p->data->Accept(id);
        p->DataAccepted = true;
        p->DataBroken = false;
    };
    s.data->OnDataArrival = [p](qint64) { p->data->Receive(); };
    s.data->OnSendProgress = [p](qint64 sent, qint64) { p->BytesSent += sent; };
    s.data->OnSendComplete = [p] { p->DataSent = true; };
    s.data->OnClosed = [p] {
        p->data->Close();
        p->DataBroken = true;
    };
    s.data->OnError = [this, p](const QString& description) {
        p->DataBroken = true;
        Note(*p, QStringLiteral("Data connection error: ") + description);
    };

    s.timer->OnTick = [this, p] { Tick(*p); };
}

void SpecialBatch::Note(const Slot& s, const QString& text) const {
    if (!Transcript)
        return;
    for (const QString& line : ReplyLines(text))
        Transcript(s.index, line);
}

bool SpecialBatch::AnyActive() const {
    for (const auto& s : m_slots)
        if (s->Active)
            return true;
    return false;
}

bool SpecialBatch::SlotActive(int slot) const {
    return slot >= 1 && slot <= kSlots && m_slots[slot - 1]->Active;
}

int SpecialBatch::SlotState(int slot) const {
    return slot >= 1 && slot <= kSlots ? m_slots[slot - 1]->State : SlotStates::Idle;
}

void SpecialBatch::CloseAll() {
    for (auto& s : m_slots) {
        s->timer->SetEnabled(false);
        s->Active = false;
        s->cmd->Close();
        s->data->Close();
        m_report.SlotProgress(s->index, 0, m_total);
    }
}

void SpecialBatch::Run(const BatchFiles& files) {
    m_files = &files;
    m_total = files.Total();
    for (auto& s : m_slots) {
        Enter(*s, SlotStates::Idle);
        m_report.SlotProgress(s->index, 0, m_total);
        s->FirstPass = true;
        s->AwaitFinal230 = false;
        s->cmd->Close();
        // Each Start lets the system choose the data port afresh.
        s->data->Bind(0);
        s->DataAccepted = false;
        s->DataBroken = false;
        if (!s->data->Listen()) {
            Fail(*s, QStringLiteral("no local port to listen on for the data connection"));
            continue;
        }
        s->DataPort = s->data->LocalPort();
    }
    m_stopRequested = false;
    m_running = true;
    // One step per slot per pass, in slot order. A pass in which no slot could move blocks in the
    // event loop until a socket event, a tick or a slot's time limit: ten silent scales cost
    // next to nothing, and an answer is handled the moment it arrives.
    while (!m_stopRequested) {
        m_loop.Yield();
        bool moved = false;
        for (auto& s : m_slots) {
            if (m_stopRequested)
                break;
            moved = Step(*s) || moved;
        }
        if (!moved && !m_stopRequested)
            m_loop.WaitForEvents(IdleWaitMs());
    }
    m_running = false;
}

int SpecialBatch::IdleWaitMs() const {
    for (const auto& s : m_slots)
        if (s->State == SlotStates::Idle || s->State == SlotStates::Connecting)
            return m_clock.MsToNextSecond();
    return kIdlePollMs;
}

void SpecialBatch::Enter(Slot& s, int state) {
    if (s.State == state)
        return;
    s.State = state;
    m_report.SlotState(s.index, state);
}

void SpecialBatch::Fail(Slot& s, const QString& why) {
    Note(s, QStringLiteral("Failed: ") + why);
    Enter(s, SlotStates::Failed);
    m_report.SlotRoundEnded(s.index, false, why);
}

void SpecialBatch::SendLine(Slot& s, const QString& line) {
    s.ClearReply();
    s.CommandSent = false;
    s.cmd->SendText(line + kCrLf);
    Note(s, FtpLines::Masked(line));
}

void SpecialBatch::SendPort(Slot& s) {
    SendLine(s, FtpLines::PortLine(s.cmd->LocalAddress(), static_cast<quint16>(s.DataPort)));
    s.Stamp = m_clock.Seconds();
    s.timer->SetEnabled(true);
    Enter(s, SlotStates::SendingPort);
}

void SpecialBatch::StartAttempt(Slot& s) {
    s.FirstPass = false;
    s.FileStep = 0;
    s.Connected = false;
    s.ClearReply();
    s.CommandSent = false;
    s.CommandBroken = false;
    s.BrokenWhy.clear();
    s.DataSent = false;
    s.Active = false;
    s.AwaitFinal230 = false;
    s.BytesSent = 0;
    s.FileFrom = 0;
    m_report.SlotProgress(s.index, 0, m_total);
    s.cmd->Connect(s.host, m_port);
    Note(s, SlotTexts::Connecting + s.host);
    m_report.SlotStatus(s.index, SlotTexts::Connecting + s.host);
    m_report.SlotTimes(s.index, {}, {}, {});
    s.Stamp = m_clock.Seconds();
    s.timer->SetEnabled(false);
    Enter(s, SlotStates::Connecting);
}

void SpecialBatch::ChooseNextFile(Slot& s) {
    s.RemoteName.clear();
    // Unticked kinds are passed over; the files go main, setting, bitmap.
    while (s.RemoteName.isEmpty() && s.FileStep < 3) {
        ++s.FileStep;
        if (m_files->KindSelected[s.FileStep - 1]) {
            s.RemoteName = m_files->RemoteName(s.FileStep);
            m_report.SlotStatus(s.index, SlotTexts::Downloading + m_files->Label(s.FileStep));
        }
    }
    if (s.RemoteName.isEmpty()) {
        SendLine(s, QStringLiteral("QUIT"));
        m_report.SlotStatus(s.index, SlotTexts::Finish);
        Enter(s, SlotStates::SendingQuit);
        return;
    }
    SendLine(s, QStringLiteral("STOR ") + s.RemoteName);
    Enter(s, SlotStates::SendingStor);
}

void SpecialBatch::Tick(Slot& s) {
    m_report.SlotProgress(s.index, s.BytesSent, m_total);
    const qint64 e = m_clock.Seconds() - s.Stamp;
    if (e < 3)
        return;
    const qint64 remain = e * (m_total - s.BytesSent) / (s.BytesSent + 1);
    m_report.SlotTimes(s.index, FormatHms(e), FormatHms(remain), QString::number(s.BytesSent / e));
}

bool SpecialBatch::Step(Slot& s) {
    using namespace SlotStates;
    const auto lost = [&] {
        Fail(s, s.BrokenWhy.isEmpty() ? QStringLiteral("the connection to the scale was lost")
                                      : s.BrokenWhy);
        return true;
    };
    const auto refused = [&] {
        Fail(s, OneLine(s.Replies));
        return true;
    };
    const auto sent = [&](int next) {
        if (s.CommandSent) {
            Enter(s, next);
            return true;
        }
        return s.CommandBroken ? lost() : false;
    };
    const QString code = s.Reply.left(3);

    switch (s.State) {
    case Idle:
        if (s.FirstPass || m_clock.Seconds() - s.Stamp >= kIdleSeconds) {
            StartAttempt(s);
            return true;
        }
        return false;
    case Connecting:
        // A welcome (and a close after it) says the connection was made even when the close came
        // before this slot's turn.
        if (s.Connected || s.ReplyArrived) {
            Note(s, SlotTexts::Welcome);
            m_report.SlotStatus(s.index, SlotTexts::Welcome);
            s.Active = true;
            s.Stamp = m_clock.Seconds();
            Enter(s, AwaitWelcome);
            return true;
        }
        if (m_clock.Seconds() - s.Stamp >= kConnectSeconds) {
            s.cmd->Close();
            const QString why =
                s.BrokenWhy.isEmpty()
                    ? QStringLiteral("no answer to the connection within %1 s").arg(kConnectSeconds)
                    : QStringLiteral("the connection failed: ") + s.BrokenWhy;
            Note(s, why);
            Enter(s, Idle);
            m_report.SlotRoundEnded(s.index, false, why);
            return true;
        }
        return false;
    case AwaitWelcome: {
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        // "120" (busy) is passed over; the reply after it decides, in this chunk or a later one.
        const QString line = FirstLineBut(s.Replies, QLatin1String("120"));
        if (line.isEmpty()) {
            s.ClearReply();
            return true;
        }
        if (!line.startsWith(QLatin1String("220"))) {
            Fail(s, OneLine(s.Replies));
            return true;
        }
        m_report.SlotStatus(s.index, SlotTexts::User);
        SendLine(s, QStringLiteral("USER ") + ScaleLogin::User);
        Enter(s, SendingUser);
        return true;
    }
    case SendingUser:
        return sent(AwaitUser);
    case AwaitUser:
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        if (code != QLatin1String("331"))
            return refused();
        m_report.SlotStatus(s.index, SlotTexts::Pass);
        SendLine(s, QStringLiteral("PASS ") + ScaleLogin::Password);
        Enter(s, SendingPass);
        return true;
    case SendingPass:
        return sent(AwaitLogin);
    case AwaitLogin: {
        if (s.AwaitFinal230) {
            // The final line of a multi-line login reply; the other slots go on meanwhile.
            if (s.Replies.indexOf(QLatin1String("230 "), 4) < 0)
                return s.CommandBroken ? lost() : false;
            s.AwaitFinal230 = false;
            s.data->Close();
            s.DataAccepted = false;
            s.DataBroken = false;
            if (!s.data->Listen()) {
                Fail(s, QStringLiteral("no local port to listen on for the data connection"));
                return true;
            }
            s.DataPort = s.data->LocalPort();
            SendPort(s);
            return true;
        }
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        const QString code4 = s.Reply.left(4);
        if (code4 == QLatin1String("230 ")) {
            m_report.SlotStatus(s.index, SlotTexts::Port);
            SendPort(s);
            return true;
        }
        if (code4 == QLatin1String("230-")) {
            s.AwaitFinal230 = true;
            return true;
        }
        return refused();
    }
    case SendingPort:
        return sent(AwaitPort);
    case AwaitPort:
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        if (code != QLatin1String("200"))
            return refused();
        Enter(s, NextFile);
        return true;
    case NextFile:
        ChooseNextFile(s);
        return true;
    case SendingStor:
        return sent(AwaitStor);
    case AwaitStor:
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        // "125": the data connection is open already (the scale connected after PORT).
        if (code != QLatin1String("150") && code != QLatin1String("125"))
            return refused();
        s.ClearReply();
        Enter(s, AwaitData);
        return true;
    case AwaitData:
        // While the data flows the scale speaks only to refuse ("425", "426").
        if (s.ReplyArrived && IsRefusal(s.Reply))
            return refused();
        if (s.DataAccepted) {
            s.DataSent = false;
            s.FileFrom = s.BytesSent;
            s.FileStartMs = m_clock.SteadyMs();
            const QByteArray& image = m_files->Image(s.FileStep);
            if (image.isEmpty())
                s.DataSent = true; // nothing to send: no send-complete event would come
            else
                s.data->Send(image);
            Enter(s, SendingData);
            return true;
        }
        return s.CommandBroken ? lost() : false;
    case SendingData:
        if (s.ReplyArrived && IsRefusal(s.Reply))
            return refused();
        if (s.DataSent) {
            // The close marks the end of the file for the scale; the next file comes to the same
            // port, announced once per login.
            s.data->Close();
            s.data->Bind(s.DataPort);
            s.DataAccepted = false;
            s.DataBroken = false;
            if (!s.data->Listen()) {
                Fail(s, QStringLiteral("the data port %1 could not be listened on again")
                            .arg(s.DataPort));
                return true;
            }
            Enter(s, AwaitTransfer);
            return true;
        }
        if (s.DataBroken || s.CommandBroken) {
            Fail(s, QStringLiteral("the data connection was lost while sending"));
            return true;
        }
        return false;
    case AwaitTransfer: {
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        const QString line = FirstLineBut(s.Replies, QLatin1String("125"));
        if (line.isEmpty()) {
            s.ClearReply();
            return true;
        }
        if (!line.startsWith(QLatin1String("226")))
            return refused();
        m_report.SlotProgress(s.index, s.BytesSent, m_total);
        m_report.SlotStored(s.index, s.RemoteName, s.BytesSent - s.FileFrom,
                            m_clock.Seconds() - s.Stamp);
        m_report.SlotThroughput(
            s.index, s.RemoteName,
            Throughput{s.BytesSent - s.FileFrom, m_clock.SteadyMs() - s.FileStartMs});
        Enter(s, NextFile);
        return true;
    }
    case SendingQuit:
        return sent(AwaitQuit);
    case AwaitQuit:
        if (!s.ReplyArrived)
            return s.CommandBroken ? lost() : false;
        if (code != QLatin1String("221"))
            return refused();
        s.cmd->Close();
        s.Stamp = m_clock.Seconds();
        s.timer->SetEnabled(false);
        m_report.SlotProgress(s.index, s.BytesSent, m_total);
        Enter(s, Idle);
        m_report.SlotRoundEnded(s.index, true, {});
        return true;
    default:
        return false;
    }
}
