// SimulatedScale: ScaleProtocol on the fake port and the simulated clock, the scripts over it,
// and the record of what the program sent.
#include "SimulatedScale.h"

#include "image/AddressText.h"
#include "serial/Packages.h"

#include <algorithm>

namespace {

// Copies the bytes into a new QByteArray.
QByteArray ToQByteArray(const Bytes& bytes) {
    return QByteArray(reinterpret_cast<const char*>(bytes.data()), qsizetype(bytes.size()));
}

} // namespace

// The protocol object holds the scale's behaviour: the scale hands it every byte the program
// sends, schedules what it writes on the loop, and answers its OnTurn questions from the scripts.
SimulatedScale::SimulatedScale(SimLoop& loop, FakeSerialPort& port, ScaleFaults faults)
    : m_loop(loop), m_port(port),
      m_protocol(
          std::move(faults), [this](const Bytes& bytes, std::int64_t atUs) { Write(bytes, atUs); },
          nullptr) {
    m_protocol.OnReceived = [this](Bytes& unit) { OnReceived(unit); };
    m_protocol.OnTurn = [this](const ScaleTurn& turn) { return OnTurn(turn); };
    // Each data package the protocol takes appends its 128 data bytes to accepted.
    m_protocol.OnPackageTaken = [this](int, const std::uint8_t* data) {
        accepted.append(reinterpret_cast<const char*>(data), 128);
    };
    port.onSent = [this](const QByteArray& bytes) {
        // All bytes of one write get the same time stamp in microseconds; feeding them may set a
        // new deadline, so the tick is rearmed.
        const std::int64_t nowUs = m_loop.ElapsedMs() * 1000;
        for (char c : bytes)
            m_protocol.Feed(static_cast<std::uint8_t>(c), nowUs);
        ArmTick();
    };
}

SimulatedScale::~SimulatedScale() {
    // The port stops calling into this scale once it is gone.
    m_port.onSent = nullptr;
}

template <typename Fn> void SimulatedScale::Later(qint64 delayMs, Fn fn) {
    // The loop may outlive the scale: what is still queued then does nothing.
    m_loop.At(delayMs, [alive = std::weak_ptr<bool>(m_alive), fn = std::move(fn)] {
        if (alive.lock())
            fn();
    });
}

void SimulatedScale::InjectLater(qint64 delayMs, const QByteArray& bytes) {
    Later(delayMs, [this, bytes] {
        if (m_port.open)
            m_port.Inject(bytes);
    });
}

void SimulatedScale::Write(const Bytes& bytes, std::int64_t atUs) {
    const std::int64_t nowUs = m_loop.ElapsedMs() * 1000;
    // A write stamped for a later time is delayed by the difference rounded up to whole ms, e.g.
    // 1500 µs ahead gives 2 ms, on top of replyDelayMs.
    const qint64 laterMs = atUs > nowUs ? (atUs - nowUs + 999) / 1000 : 0;
    // A lone EOT during a read marks its end, after which the program's ACKs go into
    // ackTimesAfterEot.
    if (m_reading && bytes.size() == 1 && bytes[0] == Ctl::EOT)
        m_eotSent = true;
    InjectLater(replyDelayMs + laterMs, ToQByteArray(bytes));
}

void SimulatedScale::ArmTick() {
    // The scale's own time-outs (a torn package, an EOT nobody acknowledges) run on the loop.
    const std::int64_t dueUs = m_protocol.NextDeadline();
    // A negative deadline means the protocol is waiting for nothing.
    if (dueUs < 0)
        return;
    const qint64 dueMs = (dueUs + 999) / 1000;
    // Only the earliest deadline needs a tick: one already armed at or before it covers it.
    if (m_tickArmed && m_tickAtMs <= dueMs)
        return;
    m_tickArmed = true;
    m_tickAtMs = dueMs;
    Later(dueMs - m_loop.ElapsedMs(), [this, dueMs] {
        // A superseded callback still ticks the protocol but leaves the newer tick's armed flag
        // alone, and each tick re-arms for the protocol's next deadline.
        if (m_tickAtMs == dueMs)
            m_tickArmed = false;
        m_protocol.Tick(m_loop.ElapsedMs() * 1000);
        ArmTick();
    });
}

void SimulatedScale::LoadFlash() {
    // The image is rebuilt only when flash differs from the last load.
    if (flash == m_loadedFlash)
        return;
    Bytes& image = m_protocol.Flash();
    // Every byte outside flash is 0xFF; the copy is clipped to the image, e.g. base 0x020000 with
    // 256 bytes fills addresses 0x020000 to 0x0200FF.
    std::fill(image.begin(), image.end(), 0xFF);
    const qint64 from = std::max<qint64>(flashBase, 0);
    const qint64 end = std::min<qint64>(flashBase + flash.size(), ScaleProtocol::kFlashSize);
    if (end > from)
        std::copy(flash.begin() + (from - flashBase), flash.begin() + (end - flashBase),
                  image.begin() + from);
    m_loadedFlash = flash;
}

void SimulatedScale::OnReceived(Bytes& unit) {
    const qint64 now = m_loop.ElapsedMs();
    // Units are told apart by size and first byte: 10 from STX is a command, 133 from SOH a data
    // package, anything else a single control byte.
    if (unit.size() == 10 && unit[0] == Ctl::STX) {
        commands << ToQByteArray(unit);
        commandTimes << now;
        // A new command restarts every frame's fault list.
        m_frameAttempts.clear();
        m_reading = unit[1] == CommandCode::Read;
        m_eotSent = false;
        if (m_reading) {
            LoadFlash();
            // With frameCountOverride the unit is rewritten in place, keeping the start address
            // and asking for that many 128-byte frames, e.g. 3 gives length 384, so the protocol
            // serves that count.
            if (frameCountOverride > 0) {
                // The scale takes the read as one of this many frames.
                const QString start = ToQByteArray(unit).mid(2, 3).toHex();
                const auto rewritten = CommandPackage(CommandCode::Read, start,
                                                      SixHex(qint64(frameCountOverride) * 128));
                std::copy(rewritten->begin(), rewritten->end(), unit.begin());
            }
        }
        return;
    }
    if (unit.size() == 133 && unit[0] == Ctl::SOH) {
        packages << ToQByteArray(unit);
        packageTimes << now;
        return;
    }
    switch (unit[0]) {
    case Ctl::EOT:
        ++eots;
        break;
    case Ctl::CAN:
        canTimes << now;
        if (m_reading)
            replies.append(char(Ctl::CAN));
        m_reading = false;
        break;
    case Ctl::ACK:
    case Ctl::NAK:
        if (m_reading || m_eotSent)
            replies.append(char(unit[0]));
        if (m_eotSent && unit[0] == Ctl::ACK)
            ackTimesAfterEot << now;
        break;
    default:
        break;
    }
}

TurnAnswer SimulatedScale::OnTurn(const ScaleTurn& turn) {
    switch (turn.to) {
    case ScaleTurn::To::Command:
        // TurnAnswer::Own lets the protocol answer as itself; read commands and empty scripts
        // always do.
        if (turn.number == CommandCode::Read || commandAnswers.isEmpty())
            return TurnAnswer::Own;
        return Play(commandAnswers.takeFirst(), QStringLiteral("NAK"));
    case ScaleTurn::To::Package: {
        QList<QString>& script = packageAnswers[turn.number];
        if (script.isEmpty())
            return TurnAnswer::Own;
        return Play(script.takeFirst(), QStringLiteral("ACK"));
    }
    case ScaleTurn::To::Eot:
        if (eotAnswers.isEmpty())
            return TurnAnswer::Own;
        return Play(eotAnswers.takeFirst(), QStringLiteral("ACK"));
    case ScaleTurn::To::Frame:
        return FrameTurn(turn.number);
    }
    return TurnAnswer::Own;
}

TurnAnswer SimulatedScale::FrameTurn(int k) {
    // Attempts are counted per frame, so a fault list is used in order across resends of frame k.
    const QList<QString> faults = frameFaults.value(k);
    int& attempt = m_frameAttempts[k];
    const QString fault = attempt < faults.size() ? faults[attempt] : QStringLiteral("good");
    ++attempt;
    const QString kind = fault.section(':', 0, 0);
    const int n = fault.section(':', 1, 1).toInt();
    if (!QStringList{"silent", "can", "noise", "short"}.contains(kind))
        ++framesSent;
    // A good frame, or a repeat of frame 1, which has no predecessor, is left to the protocol.
    if (kind == QLatin1String("good") || (kind == QLatin1String("repeat") && k == 1))
        return TurnAnswer::Own;
    if (kind == QLatin1String("repeat")) {
        // Repeat serves frame k-1 and tells the protocol, through RepeatPrevious, that the
        // previous frame went out again.
        InjectLater(replyDelayMs, Frame(k - 1));
        return TurnAnswer::RepeatPrevious;
    }
    QByteArray f = Frame(k);
    // Every fault kind other than good and repeat returns Take; silent injects nothing at all.
    if (kind == QLatin1String("silent"))
        return TurnAnswer::Take;
    if (kind == QLatin1String("can"))
        f = QByteArray(1, char(Ctl::CAN));
    else if (kind == QLatin1String("noise"))
        f = QByteArray::fromHex("4142430506071520ff");
    else if (kind == QLatin1String("short"))
        f = QByteArray::fromHex("02") + f.mid(1, 8);
    else if (kind == QLatin1String("bad"))
        f[131] = char((static_cast<quint8>(f[131]) + 1) % 128);
    else if (kind == QLatin1String("copy"))
        f[2] = char(f[2] + 1);
    else if (kind == QLatin1String("wrongseq"))
        f[1] = f[2] = char((k + 5) % 128);
    else if (kind == QLatin1String("trunc"))
        f = f.left(n);
    else if (kind == QLatin1String("split")) {
        // The tail is queued 5 ms after the head that is injected below.
        InjectLater(replyDelayMs + 5, f.mid(n));
        f = f.left(n);
    } else
        qFatal("SimulatedScale: unknown frame fault \"%s\"", qPrintable(fault));
    InjectLater(replyDelayMs, f);
    return TurnAnswer::Take;
}

// The result is Take when any token equals goAhead and Refuse otherwise, e.g. "NAK +50 ACK" for a
// package (goAhead ACK) gives Take and "NAK" gives Refuse; delays start at replyDelayMs and each
// "+ms" adds to later tokens.
TurnAnswer SimulatedScale::Play(const QString& script, const QString& goAhead) {
    qint64 at = replyDelayMs;
    bool go = false;
    for (const QString& token : script.split(' ', Qt::SkipEmptyParts)) {
        if (token == QLatin1String("-"))
            continue;
        if (token.startsWith('+')) {
            at += token.mid(1).toLongLong();
            continue;
        }
        QByteArray bytes;
        if (token == QLatin1String("ACK"))
            bytes = QByteArray(1, char(Ctl::ACK));
        else if (token == QLatin1String("NAK"))
            bytes = QByteArray(1, char(Ctl::NAK));
        else if (token == QLatin1String("ESC"))
            bytes = QByteArray(1, char(Ctl::ESC));
        else if (token == QLatin1String("CAN"))
            bytes = QByteArray(1, char(Ctl::CAN));
        else if (token == QLatin1String("EOT"))
            bytes = QByteArray(1, char(Ctl::EOT));
        else if (token.startsWith(QLatin1String("hex:")))
            bytes = QByteArray::fromHex(token.mid(4).toLatin1());
        else
            qFatal("SimulatedScale: unknown script token \"%s\"", qPrintable(token));
        go = go || token == goAhead;
        InjectLater(at, bytes);
    }
    return go ? TurnAnswer::Take : TurnAnswer::Refuse;
}

QByteArray SimulatedScale::Frame(int k) const {
    return ToQByteArray(m_protocol.FrameOf(k));
}

QByteArray SimulatedScale::Image(qint64 address, int length) const {
    const Bytes& image = m_protocol.Flash();
    // The range is clipped to the image; a negative or out-of-range address gives an empty array.
    const qint64 end = std::min<qint64>(address + length, qint64(image.size()));
    if (address < 0 || address >= end)
        return {};
    return QByteArray(reinterpret_cast<const char*>(image.data()) + address, end - address);
}

QByteArray SimulatedScale::DataFrame(int number, const QByteArray& data) {
    // Data past 128 bytes is dropped and shorter data is padded with zero bytes before framing.
    QByteArray block = data.left(128);
    block.append(QByteArray(128 - block.size(), '\0'));
    return ToQByteArray(
        ScaleProtocol::DataFrame(number, reinterpret_cast<const quint8*>(block.constData())));
}
