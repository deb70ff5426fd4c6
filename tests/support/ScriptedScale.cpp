// ScriptedScale: parsing what the program sends and answering it by script.
#include "ScriptedScale.h"

#include "serial/Packages.h"

// Each byte the program writes is fed to OnByte singly, so a package split over several writes is
// reassembled like one sent whole.
ScriptedScale::ScriptedScale(SimLoop& loop, FakeSerialPort& port) : m_loop(loop), m_port(port) {
    port.onSent = [this](const QByteArray& bytes) {
        for (char c : bytes)
            OnByte(static_cast<quint8>(c));
    };
}

void ScriptedScale::OnByte(quint8 b) {
    if (m_need > 0) {
        m_collect.append(static_cast<char>(b));
        if (--m_need == 0) {
            // A collected unit is 10 bytes from STX (a command package) or 133 from SOH (a data
            // package).
            if (static_cast<quint8>(m_collect[0]) == Ctl::STX)
                OnCommand(m_collect);
            else
                OnPackage(m_collect);
        }
        return;
    }
    switch (b) {
    case Ctl::STX:
        m_collect = QByteArray(1, char(b));
        m_need = 9;
        break;
    case Ctl::SOH:
        m_collect = QByteArray(1, char(b));
        m_need = 132;
        break;
    case Ctl::EOT:
        OnEot();
        break;
    case Ctl::CAN:
        canTimes << m_loop.ElapsedMs();
        // CAN ends any read; it counts among replies only if a read was running.
        if (m_reading)
            replies.append(char(b));
        m_reading = false;
        break;
    case Ctl::NAK:
    case Ctl::ACK:
        if (m_reading || m_eotSent)
            OnReadReply(b);
        break;
    default:
        break;
    }
}

void ScriptedScale::OnCommand(const QByteArray& c) {
    commands << c;
    commandTimes << m_loop.ElapsedMs();
    // Command 17 starts a read: bytes 2–4 are the big-endian start address and bytes 5–7 the
    // length, rounded up to 128-byte frames, e.g. length 300 gives (300+127)/128 = 3 frames.
    if (static_cast<quint8>(c[1]) == 17) {
        const auto u = [&](int i) { return static_cast<quint8>(c[i]); };
        m_readStart = (u(2) << 16) | (u(3) << 8) | u(4);
        const qint64 length = (u(5) << 16) | (u(6) << 8) | u(7);
        m_frames = frameCountOverride ? frameCountOverride : int((length + 127) / 128);
        m_reading = true;
        m_eotSent = false;
        m_current = 1;
        m_attempt = 0;
        m_repeatPending = false;
        return; // the program starts the read with NAK
    }
    m_attempt = 0;
    Play(commandAnswers.isEmpty() ? QStringLiteral("NAK") : commandAnswers.takeFirst());
}

void ScriptedScale::OnPackage(const QByteArray& p) {
    packages << p;
    packageTimes << m_loop.ElapsedMs();
    // Only accepted packages advance the number, so a resend after a refusal uses the same script:
    // with 256 bytes accepted, the next package is number 3.
    const int number = int(accepted.size() / 128) + 1;
    QList<QString>& script = packageAnswers[number];
    const QString answer = script.isEmpty() ? QStringLiteral("ACK") : script.takeFirst();
    // An ACK token anywhere in the answer counts the 128 data bytes after the 3-byte header as
    // accepted.
    if (answer.split(' ').contains(QStringLiteral("ACK")))
        accepted += p.mid(3, 128);
    Play(answer);
}

void ScriptedScale::OnEot() {
    ++eots;
    Play(eotAnswers.isEmpty() ? QStringLiteral("ACK") : eotAnswers.takeFirst());
}

void ScriptedScale::OnReadReply(quint8 b) {
    replies.append(char(b));
    if (m_eotSent) {
        if (b == Ctl::ACK)
            ackTimesAfterEot << m_loop.ElapsedMs();
        return;
    }
    // ACK moves to the next frame, except right after a repeat, where it only clears the repeat so
    // frame k is served again; NAK serves the same frame with its next fault.
    if (b == Ctl::ACK) {
        if (m_repeatPending) {
            m_repeatPending = false; // the lost ACK has now arrived for the repeat: send k again
        } else {
            ++m_current;
            m_attempt = 0;
        }
    }
    // After the last frame the scale sends EOT; later replies are only recorded.
    if (m_current > m_frames) {
        m_eotSent = true;
        InjectLater(replyDelayMs, QByteArray(1, char(Ctl::EOT)));
        return;
    }
    SendFrame();
}

// Frame k starts at flash offset m_readStart - flashBase + (k-1)*128, e.g. start 0x020080, base
// 0x020000 and k = 2 give 256; missing bytes, or all of them when the start is below flashBase,
// are 0xFF.
QByteArray ScriptedScale::Frame(int k) const {
    QByteArray data = flash.mid(m_readStart - flashBase + qint64(k - 1) * 128, 128);
    if (m_readStart < flashBase)
        data.clear();
    data.append(QByteArray(128 - data.size(), char(0xFF)));
    QByteArray f;
    f.append(char(Ctl::SOH));
    // Sequence and copy are both k modulo 128; the checksum is the data bytes' sum modulo 128.
    f.append(char(k % 128));
    f.append(char(k % 128));
    f.append(data);
    unsigned sum = 0;
    for (char c : data)
        sum += static_cast<quint8>(c);
    f.append(char(sum % 128));
    return f;
}

void ScriptedScale::SendFrame() {
    const int k = m_current;
    const QList<QString>& faults = frameFaults.value(k);
    // Faults are used by attempt; past the end of the list the frame is served good.
    const QString fault = m_attempt < faults.size() ? faults[m_attempt] : QStringLiteral("good");
    ++m_attempt;
    QByteArray f = Frame(k);
    const QString kind = fault.section(':', 0, 0);
    const int n = fault.section(':', 1, 1).toInt();
    // Kinds that send no real frame return before framesSent and frameSequence count it.
    if (kind == QLatin1String("silent"))
        return;
    if (kind == QLatin1String("can")) {
        InjectLater(replyDelayMs, QByteArray(1, char(Ctl::CAN)));
        return;
    }
    if (kind == QLatin1String("noise")) {
        InjectLater(replyDelayMs, QByteArray::fromHex("4142430506071520ff"));
        return;
    }
    if (kind == QLatin1String("short")) {
        InjectLater(replyDelayMs, QByteArray::fromHex("02") + f.mid(1, 8));
        return;
    }
    if (kind == QLatin1String("bad"))
        f[131] = char((static_cast<quint8>(f[131]) + 1) % 128);
    else if (kind == QLatin1String("copy"))
        f[2] = char(f[2] + 1);
    else if (kind == QLatin1String("wrongseq"))
        f[1] = f[2] = char((k + 5) % 128);
    else if (kind == QLatin1String("repeat") && k > 1) {
        f = Frame(k - 1);
        m_repeatPending = true;
    }
    frameSequence << (kind == QLatin1String("repeat") ? k - 1 : k);
    ++framesSent;
    // split:N sends N bytes and the rest 5 ms later; trunc:N never sends the rest.
    if (kind == QLatin1String("split")) {
        InjectLater(replyDelayMs, f.left(n));
        InjectLater(replyDelayMs + 5, f.mid(n));
    } else if (kind == QLatin1String("trunc")) {
        InjectLater(replyDelayMs, f.left(n));
    } else {
        InjectLater(replyDelayMs, f);
    }
}

void ScriptedScale::Play(const QString& script) {
    qint64 at = replyDelayMs;
    // Each "+ms" delays all later tokens, e.g. "NAK +100 ACK" sends NAK at 2 ms and ACK at 102 ms
    // with the default delay.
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
        InjectLater(at, bytes);
    }
}

// The open check happens when the bytes fall due, so answers queued before the port closes are
// dropped.
void ScriptedScale::InjectLater(qint64 delay, const QByteArray& bytes) {
    m_loop.At(delay, [this, bytes] {
        if (m_port.open)
            m_port.Inject(bytes);
    });
}
