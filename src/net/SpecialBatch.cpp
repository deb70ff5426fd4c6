// SpecialBatch: the slots' state machine, their socket events, their timers and the loop's pacing.
#include "SpecialBatch.h"

#include "FtpChannel.h"
#include "ScaleFileNames.h"

using FtpLines::Verdict;
namespace Failure = FtpLines::Failure;

namespace {

const QByteArray kNoBytes;
const QString kNoText;

// When no event announces a change the loop waits for, it still looks this often.
constexpr int kIdlePollMs = 1000;

QString NotListenedAgain(const TcpSocket& data, int port) {
    QString why = QStringLiteral("the data port %1 could not be listened on again").arg(port);
    if (!data.ListenError().isEmpty())
        why += QStringLiteral(": ") + data.ListenError();
    return why;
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
        // The batch always stores a decoded main image.
        return FastProgramName(FastImage::Main640, ImageNumber);
    case 2:
        return SettingFileName(ConstStartText);
    case 3:
        return BitmapFileName(BitmapStartText);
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

/// One scale's slot: its connections and where its dialogue stands.
struct SpecialBatch::Slot {
    int index = 0;
    QString host;
    std::unique_ptr<TcpSocket> cmd;
    std::unique_ptr<TcpSocket> data;
    std::unique_ptr<FtpChannel> ch; ///< on cmd and data: what their events told
    std::unique_ptr<Timer> timer;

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
    int Round = 0;          ///< attempts begun since Start
    JobTrace Job;           ///< the record of the file in hand

    const FtpChannelState& Seen() const { return ch->State(); }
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
        s->ch = std::make_unique<FtpChannel>(*s->cmd, *s->data);
        s->timer = m_loop.CreateTimer(1000);
        BindEvents(*s);
        m_slots[i] = std::move(s);
    }
}

SpecialBatch::~SpecialBatch() {
    for (auto& s : m_slots) {
        EndJob(*s, JobResults::Cancelled);
        s->timer->SetEnabled(false);
        s->timer->OnTick = nullptr;
        s->cmd->Close();
        s->data->Abort();
    }
}

void SpecialBatch::BindEvents(Slot& s) {
    Slot* p = &s;
    s.ch->Transcript = [this, p](const QString& line) {
        if (Transcript)
            Transcript(p->index, line);
    };
    s.ch->DataProgress = [p](qint64 sent) { p->BytesSent += sent; };
    s.timer->OnTick = [this, p] { Tick(*p); };
}

void SpecialBatch::Note(const Slot& s, const QString& text) const {
    s.ch->Note(text);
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
        EndJob(*s, JobResults::Cancelled);
        s->timer->SetEnabled(false);
        s->Active = false;
        s->cmd->Close();
        // Stop is no end of a file: a scale that takes a normal close for one would keep the
        // part it got.
        s->data->Abort();
        m_report.SlotProgress(s->index, 0, m_total);
    }
}

void SpecialBatch::Run(const BatchFiles& files) {
    m_files = &files;
    m_total = files.Total();
    m_sha256 = {};
    for (auto& s : m_slots) {
        s->Round = 0;
        Enter(*s, SlotStates::Idle);
        m_report.SlotProgress(s->index, 0, m_total);
        s->FirstPass = true;
        s->cmd->Close();
        // Each Start lets the system choose the data port afresh.
        if (!s->ch->Listen(0)) {
            Fail(*s, Failure::NoDataPort);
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

void SpecialBatch::BeginJob(Slot& s) {
    JobRecord r = NewJobRecord(QStringLiteral("special"), QStringLiteral("ethernet"), RecordModel);
    r.address = s.host;
    r.slot = s.index;
    r.round = s.Round;
    r.remoteName = s.RemoteName;
    SetJobFile(r, m_files->Paths[size_t(s.FileStep - 1)]);
    if (r.fileName.isEmpty())
        r.fileName = m_files->Label(s.FileStep);
    QString& sha256 = m_sha256[size_t(s.FileStep - 1)];
    if (sha256.isEmpty())
        sha256 = Sha256Hex(m_files->Image(s.FileStep));
    r.sha256 = sha256;
    s.Job.Begin(Recorder, std::move(r));
}

void SpecialBatch::EndJob(Slot& s, const QString& result, const QString& cause) {
    if (!s.Job.Running())
        return;
    const qint64 sent = s.BytesSent - s.FileFrom;
    if (result == JobResults::Ok)
        s.Job.End(result, sent, m_clock.SteadyMs() - s.FileStartMs);
    else
        s.Job.End(
            result, 0, 0,
            result == JobResults::Cancelled ? JobFailures::Stopped : JobFailures::NetworkFailed,
            result == JobResults::Cancelled ? QStringLiteral("the batch was stopped") : cause);
}

void SpecialBatch::Fail(Slot& s, const QString& why) {
    EndJob(s, JobResults::Failed, why);
    // Whatever failed, a file under way is withdrawn, not ended.
    s.data->Abort();
    Note(s, QStringLiteral("Failed: ") + why);
    Enter(s, SlotStates::Failed);
    m_report.SlotRoundEnded(s.index, false, why);
}

void SpecialBatch::SendPort(Slot& s) {
    s.ch->SendLine(FtpLines::PortLine(s.cmd->LocalAddress(), static_cast<quint16>(s.DataPort)));
    s.Stamp = m_clock.Seconds();
    s.timer->SetEnabled(true);
    Enter(s, SlotStates::SendingPort);
}

void SpecialBatch::StartAttempt(Slot& s) {
    s.FirstPass = false;
    ++s.Round;
    s.FileStep = 0;
    s.Active = false;
    s.BytesSent = 0;
    s.FileFrom = 0;
    m_report.SlotProgress(s.index, 0, m_total);
    s.ch->Connect(s.host, m_port);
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
        s.ch->SendLine(QStringLiteral("QUIT"));
        m_report.SlotStatus(s.index, SlotTexts::Finish);
        Enter(s, SlotStates::SendingQuit);
        return;
    }
    BeginJob(s);
    s.ch->SendLine(QStringLiteral("STOR ") + s.RemoteName);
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
    const FtpChannelState& seen = s.Seen();
    const auto lost = [&] {
        Fail(s, seen.BrokenWhy.isEmpty() ? Failure::Lost : seen.BrokenWhy);
        return true;
    };
    const auto waiting = [&] { return seen.CommandBroken ? lost() : false; };
    const auto refused = [&] {
        Fail(s, s.ch->ReplyText());
        return true;
    };
    const auto sent = [&](int next) {
        if (seen.CommandSentFlag) {
            Enter(s, next);
            return true;
        }
        return waiting();
    };
    // True when the reply `rule` judges is the good one; otherwise `result` is what the step
    // returns: the slot fails on a refusal or a broken connection, and waits on anything else.
    bool result = false;
    const auto answered = [&](FtpLines::Rule rule) {
        switch (s.ch->Judge(rule)) {
        case Verdict::Ok:
            return true;
        case Verdict::Refused:
            result = refused();
            return false;
        case Verdict::TooLong:
            Fail(s, Failure::TooLong);
            result = true;
            return false;
        case Verdict::Wait:
            break;
        }
        result = waiting();
        return false;
    };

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
        if (seen.ConnectedFlag || seen.ReplyArrivedFlag) {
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
                seen.BrokenWhy.isEmpty()
                    ? QStringLiteral("no answer to the connection within %1 s").arg(kConnectSeconds)
                    : QStringLiteral("the connection failed: ") + seen.BrokenWhy;
            Note(s, why);
            Enter(s, Idle);
            m_report.SlotRoundEnded(s.index, false, why);
            return true;
        }
        return false;
    case AwaitWelcome:
        if (!answered(FtpLines::Welcome))
            return result;
        m_report.SlotStatus(s.index, SlotTexts::User);
        s.ch->SendLine(QStringLiteral("USER ") + ScaleLogin::User);
        Enter(s, SendingUser);
        return true;
    case SendingUser:
        return sent(AwaitUser);
    case AwaitUser:
        if (!answered(FtpLines::UserAccepted))
            return result;
        m_report.SlotStatus(s.index, SlotTexts::Pass);
        s.ch->SendLine(QStringLiteral("PASS ") + ScaleLogin::Password);
        Enter(s, SendingPass);
        return true;
    case SendingPass:
        return sent(AwaitLogin);
    case AwaitLogin:
        // The final line of a multi-line login reply may take its time; the other slots go on
        // meanwhile.
        if (!answered(FtpLines::LoggedIn))
            return result;
        if (seen.FirstReply.startsWith(QLatin1String("230-"))) {
            if (!s.ch->Listen()) {
                Fail(s, Failure::NoDataPort);
                return true;
            }
            s.DataPort = s.data->LocalPort();
        } else {
            m_report.SlotStatus(s.index, SlotTexts::Port);
            // The port stays, but only on the address this login came to (the listener of
            // the last round is kept when that is where it listens).
            if (!s.ch->Listen(s.DataPort)) {
                // The number was the system's choice where the slot listened before, and on this
                // address another socket may hold it: PORT announces whatever this one gets.
                if (!s.ch->Listen(0)) {
                    Fail(s, NotListenedAgain(*s.data, s.DataPort));
                    return true;
                }
                s.DataPort = s.data->LocalPort();
            }
        }
        SendPort(s);
        return true;
    case SendingPort:
        return sent(AwaitPort);
    case AwaitPort:
        if (!answered(FtpLines::CommandOk))
            return result;
        Enter(s, NextFile);
        return true;
    case NextFile:
        ChooseNextFile(s);
        return true;
    case SendingStor:
        return sent(AwaitStor);
    case AwaitStor:
        if (!answered(FtpLines::StoreAccepted))
            return result;
        s.ch->ClearReply();
        Enter(s, AwaitData);
        return true;
    case AwaitData:
        if (s.ch->RefusedMeanwhile())
            return refused();
        if (seen.DataAcceptedFlag) {
            s.FileFrom = s.BytesSent;
            s.FileStartMs = m_clock.SteadyMs();
            s.ch->SendData(m_files->Image(s.FileStep));
            Enter(s, SendingData);
            return true;
        }
        return waiting();
    case SendingData:
        if (s.ch->RefusedMeanwhile())
            return refused();
        if (seen.DataSentFlag) {
            // The close marks the end of the file for the scale; the next file comes to the same
            // port, announced once per login.
            if (!s.ch->Listen(s.DataPort)) {
                Fail(s, NotListenedAgain(*s.data, s.DataPort));
                return true;
            }
            Enter(s, AwaitTransfer);
            return true;
        }
        if (seen.DataBroken || seen.CommandBroken) {
            Fail(s, Failure::LostWhileSending);
            return true;
        }
        return false;
    case AwaitTransfer:
        if (!answered(FtpLines::Transferred))
            return result;
        m_report.SlotProgress(s.index, s.BytesSent, m_total);
        EndJob(s, JobResults::Ok);
        m_report.SlotStored(s.index, s.RemoteName, s.BytesSent - s.FileFrom,
                            m_clock.Seconds() - s.Stamp);
        m_report.SlotThroughput(
            s.index, s.RemoteName,
            Throughput{s.BytesSent - s.FileFrom, m_clock.SteadyMs() - s.FileStartMs});
        Enter(s, NextFile);
        return true;
    case SendingQuit:
        return sent(AwaitQuit);
    case AwaitQuit:
        if (!answered(FtpLines::LoggedOut))
            return result;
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
