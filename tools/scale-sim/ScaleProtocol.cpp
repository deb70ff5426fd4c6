// ScaleProtocol: command packages, data packages into flash, read frames out of flash, faults.
#include "ScaleProtocol.h"

#include "serial/Packages.h"

#include <algorithm>
#include <cstdio>

namespace {

// Formats a value as six uppercase hex figures with leading zeros; callers logging a byte take
// substr(4), so 0x15 becomes "000015" and then "15".
std::string Hex(std::uint32_t value) {
    char text[16];
    std::snprintf(text, sizeof text, "%06X", value);
    return text;
}

// Takes one use of a counted fault: true while the fault for `key` still has uses left.
bool TakeCounted(std::map<int, int>& faults, int key) {
    // A missing key and a count already at zero both give false; otherwise one use is spent. With
    // nakPackage {3: 2}, package 3 is NAKed on its first two good tries and taken on the third.
    const auto it = faults.find(key);
    if (it == faults.end() || it->second <= 0)
        return false;
    --it->second;
    return true;
}

// Takes a once-only fault set to `key`.
bool TakeOnce(int& fault, int key) {
    // Zero means no fault is set, so key 0 never matches. The field is cleared once it fires, so
    // the fault fires once over the whole run, not once per operation.
    if (fault == 0 || fault != key)
        return false;
    fault = 0;
    return true;
}

} // namespace

// The flash image starts as kFlashSize bytes of 0xFF, the same state an erase (code 255) leaves.
ScaleProtocol::ScaleProtocol(ScaleFaults faults, Writer write, Logger log)
    : m_faults(std::move(faults)), m_write(std::move(write)), m_log(std::move(log)),
      m_flash(kFlashSize, 0xFF) {}

void ScaleProtocol::Log(const std::string& line) const {
    if (m_log)
        m_log(line);
}

// With no OnTurn set, every turn is answered by the scale itself.
TurnAnswer ScaleProtocol::AskLayer(ScaleTurn::To to, int number) const {
    return OnTurn ? OnTurn(ScaleTurn{to, number}) : TurnAnswer::Own;
}

void ScaleProtocol::Received(Bytes& unit) {
    if (OnReceived)
        OnReceived(unit);
}

// Silent drops every write. Only frames are split: a 132-byte frame with splitBytes 50 goes out as
// 50, 50 and 32 bytes at nowUs, nowUs+50 ms and nowUs+100 ms with the default gap.
void ScaleProtocol::Send(Bytes bytes, std::int64_t nowUs, bool isFrame) {
    if (m_faults.silent || bytes.empty())
        return;
    if (!isFrame || m_faults.splitBytes <= 0) {
        m_write(bytes, nowUs);
        return;
    }
    std::int64_t at = nowUs;
    for (std::size_t pos = 0; pos < bytes.size(); pos += m_faults.splitBytes) {
        const std::size_t end = std::min(bytes.size(), pos + std::size_t(m_faults.splitBytes));
        m_write(Bytes(bytes.begin() + pos, bytes.begin() + end), at);
        at += std::int64_t(m_faults.splitGapMs) * 1000;
    }
}

void ScaleProtocol::SendReply(std::uint8_t byte, std::int64_t nowUs) {
    Send(Bytes{byte}, nowUs);
}

// Tick runs before m_lastByteUs moves, so the time-out measures the silence before this byte and a
// stale partial package is dropped before this byte can extend it.
void ScaleProtocol::Feed(std::uint8_t byte, std::int64_t nowUs) {
    Tick(nowUs);
    m_lastByteUs = nowUs;

    // The first byte fixes the length: a command package is 10 bytes (STX, code, two 24-bit
    // numbers, sum, ETX) and a data package is 133 bytes (SOH, sequence, its copy, 128 data bytes,
    // two CRC bytes).
    if (!m_collect.empty()) {
        m_collect.push_back(byte);
        if (m_collect[0] == Ctl::STX && m_collect.size() == 10) {
            Received(m_collect);
            OnCommand(nowUs);
            m_collect.clear();
        } else if (m_collect[0] == Ctl::SOH && m_collect.size() == 133) {
            Received(m_collect);
            OnPackage(nowUs);
            m_collect.clear();
        }
        return;
    }

    // Between packages. A command package may come at any time: it starts a new operation.
    if (byte == Ctl::STX || (m_mode == Mode::Program && byte == Ctl::SOH)) {
        m_collect.push_back(byte);
        return;
    }
    Bytes unit{byte};
    Received(unit);
    switch (m_mode) {
    case Mode::Idle:
        Log("ignored byte " + Hex(byte).substr(4) + " while idle");
        break;
    case Mode::Program:
        if (byte == Ctl::EOT) {
            // m_next - 1 is the number of packages taken so far, which is the number a layer sees
            // for this EOT.
            const TurnAnswer turn = AskLayer(ScaleTurn::To::Eot, m_next - 1);
            if (turn == TurnAnswer::Refuse) {
                Log("EOT answered by the layer: programming goes on");
                break;
            }
            if (turn == TurnAnswer::Own && m_faults.ignoreEots > 0) {
                --m_faults.ignoreEots;
                Log("EOT left unanswered (fault)");
                break;
            }
            Log("EOT after " + std::to_string(m_next - 1) +
                " packages: " + (turn == TurnAnswer::Own ? "ACK" : "answered by the layer"));
            // The operation ends, and OnOperationEnd runs, before the ACK is queued.
            EndOperation("programming complete");
            if (turn == TurnAnswer::Own)
                SendReply(Ctl::ACK, nowUs);
        } else if (byte == Ctl::CAN) {
            EndOperation("programming cancelled by CAN");
        } else {
            Log("ignored byte " + Hex(byte).substr(4) + " between packages");
        }
        break;
    case Mode::Read:
        OnReadReply(byte, nowUs);
        break;
    }
}

void ScaleProtocol::Tick(std::int64_t nowUs) {
    // A partial package is dropped kPartialTimeoutUs after its last byte.
    if (!m_collect.empty() && nowUs - m_lastByteUs >= kPartialTimeoutUs) {
        const bool package = m_collect[0] == Ctl::SOH;
        Log("dropped an incomplete " + std::string(package ? "data" : "command") + " package of " +
            std::to_string(m_collect.size()) + " bytes");
        m_collect.clear();
        // A torn data package is asked for again at once; a torn command package is left to the
        // sender's own resend, as a command package with a bad checksum is.
        if (package && m_mode == Mode::Program)
            SendReply(Ctl::NAK, nowUs);
    }
    // m_eotSends counts the first EOT too, so the read ends once the tenth send has gone
    // unanswered for kEotRepeatUs, about 30 s after the first EOT.
    if (m_mode == Mode::Read && m_eotPhase && m_eotDueUs >= 0 && nowUs >= m_eotDueUs) {
        if (m_eotSends >= kEotRepeats) {
            EndOperation("read ended: EOT never acknowledged");
        } else {
            Log("EOT not acknowledged: sending it again");
            SendEot(nowUs);
        }
    }
}

// Returns the earliest pending deadline. Negative times are skipped, so an m_eotDueUs of -1 adds
// nothing.
std::int64_t ScaleProtocol::NextDeadline() const {
    std::int64_t next = -1;
    const auto consider = [&next](std::int64_t t) {
        if (t >= 0 && (next < 0 || t < next))
            next = t;
    };
    if (!m_collect.empty())
        consider(m_lastByteUs + kPartialTimeoutUs);
    if (m_mode == Mode::Read && m_eotPhase)
        consider(m_eotDueUs);
    return next;
}

// The mode and the read flags are reset before OnOperationEnd runs. A package being collected is
// left as it is.
void ScaleProtocol::EndOperation(const std::string& why) {
    Log(why);
    m_mode = Mode::Idle;
    m_eotPhase = false;
    m_eotDueUs = -1;
    m_offered = false;
    if (OnOperationEnd)
        OnOperationEnd();
}

// The checksum is the sum of bytes 1–7 modulo 256, held in byte 8. The two numbers are big-endian:
// bytes 01 00 00 give 0x010000.
void ScaleProtocol::OnCommand(std::int64_t nowUs) {
    const Bytes& p = m_collect;
    std::uint8_t sum = 0;
    for (int i = 1; i <= 7; ++i)
        sum = std::uint8_t(sum + p[i]);
    if (p[9] != Ctl::ETX || p[8] != sum) {
        Log("command package with a bad checksum or end byte: ignored");
        return;
    }
    const int code = p[1];
    const std::uint32_t first = (p[2] << 16) | (p[3] << 8) | p[4];
    const std::uint32_t second = (p[5] << 16) | (p[6] << 8) | p[7];
    Log("command package: code " + std::to_string(code) + ", " + Hex(first) + ", " + Hex(second));
    const TurnAnswer turn = AskLayer(ScaleTurn::To::Command, code);
    if (turn == TurnAnswer::Refuse) {
        Log("answered by the layer: ignored");
        return;
    }
    // The post-increment counts only commands that pass the checksum and that the scale answers
    // itself; with ignoreCommands 2, the first two such commands get no answer.
    if (turn == TurnAnswer::Own && m_commandsSeen++ < m_faults.ignoreCommands) {
        Log("left unanswered (fault)");
        return;
    }
    // A valid command package ends any operation under way, and OnOperationEnd fires for it.
    if (m_mode != Mode::Idle)
        EndOperation("operation abandoned for a new command package");

    switch (code) {
    // Code 0 writes from address 0 with no byte count. Code 1 writes from `first` and keeps only
    // `second` bytes. The scale's NAK asks the sender for the first package.
    case 0:
    case 1:
        m_mode = Mode::Program;
        m_code = code;
        m_start = code == 1 ? first : 0;
        m_count = code == 1 ? second : 0;
        m_next = 1;
        if (turn == TurnAnswer::Own)
            SendReply(Ctl::NAK, nowUs);
        break;
    // A read sends nothing yet: the reader's NAK asks for the first frame.
    case 17:
        m_mode = Mode::Read;
        m_start = first;
        m_count = second;
        m_frame = 0;
        m_offered = false;
        m_repeating = false;
        m_eotPhase = false;
        m_eotSends = 0;
        m_eotDueUs = -1;
        Log("read of " + std::to_string(FrameCount()) + " frames: waiting for the reader's NAK");
        break;
    case 255:
        std::fill(m_flash.begin(), m_flash.end(), 0xFF);
        EndOperation("flash erased");
        break;
    default:
        Log("no operation for this code");
        break;
    }
}

// Integrity is checked against a CRC-16 over the 128 data bytes (high byte first) and against the
// two sequence bytes, which must match.
void ScaleProtocol::OnPackage(std::int64_t nowUs) {
    const Bytes& p = m_collect;
    const int seq = p[1];
    const std::uint16_t crc = Crc16(p.data() + 3, 128);
    const bool intact = p[1] == p[2] && p[131] == (crc >> 8) && p[132] == (crc & 0xFF);
    if (m_mode != Mode::Program) {
        Log("data package outside a programming operation: ignored");
        return;
    }
    if (!intact) {
        Log("package " + std::to_string(m_next) + " damaged (sequence bytes or CRC): NAK");
        SendReply(Ctl::NAK, nowUs);
        return;
    }
    // Sequence numbers wrap at 128: package 128 carries 0, and package 129 carries 1.
    if (seq != m_next % 128) {
        // A repeat of the last package taken means its ACK was lost. It is ACKed again but not
        // written a second time.
        if (m_next > 1 && seq == (m_next - 1) % 128) {
            Log("package " + std::to_string(m_next - 1) + " again: ACK, not written again");
            SendReply(Ctl::ACK, nowUs);
            return;
        }
        // Neither the package we wait for nor the one we took last: the two ends no longer
        // agree on where they are, and writing on would put data at the wrong address.
        Log("package with sequence " + std::to_string(seq) + " while expecting " +
            std::to_string(m_next % 128) + ": CAN");
        SendReply(Ctl::CAN, nowUs);
        EndOperation("programming aborted");
        return;
    }
    const TurnAnswer turn = AskLayer(ScaleTurn::To::Package, m_next);
    if (turn == TurnAnswer::Refuse) {
        Log("package " + std::to_string(m_next) + " answered by the layer: not written");
        return;
    }
    if (turn == TurnAnswer::Own && TakeOnce(m_faults.canPackage, m_next)) {
        Log("package " + std::to_string(m_next) + ": CAN (fault)");
        SendReply(Ctl::CAN, nowUs);
        EndOperation("programming aborted");
        return;
    }
    // A scale that NAKs everything gets each package's count once, as if asked for it.
    if (m_faults.nakEvery > 0)
        m_faults.nakPackage.try_emplace(m_next, m_faults.nakEvery);
    if (turn == TurnAnswer::Own && TakeCounted(m_faults.nakPackage, m_next)) {
        Log("package " + std::to_string(m_next) + ": NAK (fault)");
        SendReply(Ctl::NAK, nowUs);
        return;
    }
    // The ESC goes out at once and the NAK is scheduled delayMs later. The entry is erased, so it
    // fires once.
    if (const auto esc = m_faults.escPackage.find(m_next);
        turn == TurnAnswer::Own && esc != m_faults.escPackage.end()) {
        const int delayMs = esc->second;
        m_faults.escPackage.erase(esc);
        Log("package " + std::to_string(m_next) + ": ESC, NAK in " + std::to_string(delayMs) +
            " ms (fault)");
        SendReply(Ctl::ESC, nowUs);
        SendReply(Ctl::NAK, nowUs + std::int64_t(delayMs) * 1000);
        return;
    }

    // With code 1, m_start 0x1000 and m_count 300, package 3 has offset 256 and length clamp(44,
    // 0, 128) = 44, so it writes 0x1100–0x112B. A fourth package would get length 0.
    const std::int64_t offset = std::int64_t(m_next - 1) * 128;
    std::int64_t address = offset, length = 128;
    if (m_code == 1) {
        address = m_start + offset;
        // The last package is padded to 128 bytes; the padding is not part of the data.
        length = std::clamp<std::int64_t>(std::int64_t(m_count) - offset, 0, 128);
    }
    // The write is clipped at the end of the flash image, and the shortfall is logged.
    const std::int64_t end = std::min<std::int64_t>(address + length, kFlashSize);
    if (end > address)
        std::copy(p.begin() + 3, p.begin() + 3 + (end - address), m_flash.begin() + address);
    if (end - address < length)
        Log("package " + std::to_string(m_next) + ": " + std::to_string(length - (end - address)) +
            " bytes beyond the flash or the announced count, not written");
    // m_next advances before the callbacks run, so m_next - 1 is the package just taken.
    ++m_next;
    if (OnPackageTaken)
        OnPackageTaken(m_next - 1, p.data() + 3);
    if (turn != TurnAnswer::Own) {
        Log("package " + std::to_string(m_next - 1) + " written; answered by the layer");
        return;
    }

    // The package counts as written, but its reply byte is 0x00 instead of ACK.
    if (TakeOnce(m_faults.lineErrorAt, m_next - 1)) {
        Log("package " + std::to_string(m_next - 1) + " written; its ACK hit by a line error");
        if (OnLineError)
            OnLineError();
        SendReply(0x00, nowUs);
        return;
    }
    SendReply(Ctl::ACK, nowUs);
}

// Rounds up to whole frames: a count of 300 gives 3 frames, and a count of 0 gives none.
int ScaleProtocol::FrameCount() const {
    return int((std::int64_t(m_count) + 127) / 128);
}

// Unlike a data package, a frame carries a one-byte checksum and no CRC, and it is 132 bytes long.
Bytes ScaleProtocol::DataFrame(int number, const std::uint8_t* data) {
    Bytes f(132);
    f[0] = Ctl::SOH;
    f[1] = f[2] = std::uint8_t(number % 128);
    std::copy(data, data + 128, f.begin() + 3);
    // DataChecksum7 counts from the first sequence byte, as the reader keeps the frame.
    f[131] = DataChecksum7(f.data() + 1);
    return f;
}

// Addresses past the flash image read as 0xFF.
Bytes ScaleProtocol::Frame(int index) const {
    std::uint8_t data[128];
    for (int i = 0; i < 128; ++i) {
        // Reading runs on past the asked count to fill the last frame, as reading memory does.
        const std::int64_t address = std::int64_t(m_start) + std::int64_t(index) * 128 + i;
        data[i] = address < kFlashSize ? m_flash[address] : 0xFF;
    }
    return DataFrame(index + 1, data);
}

// Each EOT schedules the next repeat kEotRepeatUs after it.
void ScaleProtocol::SendEot(std::int64_t nowUs) {
    ++m_eotSends;
    m_offered = true;
    m_eotDueUs = nowUs + kEotRepeatUs;
    SendReply(Ctl::EOT, nowUs);
}

// m_offered is set before the layer is asked, so a frame answered by the layer still waits for the
// reader's ACK. RepeatPrevious moves m_frame back one; the next ACK moves it forward again and
// offers this frame.
void ScaleProtocol::OfferFrame(int index, std::int64_t nowUs) {
    m_offered = true;
    const int number = index + 1;
    switch (AskLayer(ScaleTurn::To::Frame, number)) {
    case TurnAnswer::Own:
        break;
    case TurnAnswer::RepeatPrevious:
        if (index > 0) {
            Log("frame " + std::to_string(number - 1) + " again in place of frame " +
                std::to_string(number) + ", sent by the layer");
            m_frame = index - 1;
            m_repeating = true;
            return;
        }
        break; // there is no frame before the first: the scale sends it itself
    case TurnAnswer::Take:
    case TurnAnswer::Refuse:
        Log("frame " + std::to_string(number) + " answered by the layer");
        return;
    }
    if (TakeOnce(m_faults.canPackage, number)) {
        Log("frame " + std::to_string(number) + ": CAN instead (fault)");
        SendReply(Ctl::CAN, nowUs);
        EndOperation("read aborted");
        return;
    }
    // The next frame goes out while m_frame stays on this frame's index, so an ACK of it advances
    // the count by only one.
    if (!m_repeating && TakeOnce(m_faults.reorderFrame, number) && number < FrameCount()) {
        Log("frame " + std::to_string(number + 1) + " sent in place of frame " +
            std::to_string(number) + " (fault)");
        Send(Frame(index + 1), nowUs, true);
        return;
    }
    Bytes f = Frame(index);
    if (TakeCounted(m_faults.corruptFrame, number)) {
        Log("frame " + std::to_string(number) + " sent with a wrong checksum (fault)");
        // Adding one modulo 128 keeps the checksum within 7 bits; 127 becomes 0.
        f[131] = std::uint8_t((f[131] + 1) % 128);
    }
    if (TakeOnce(m_faults.lineErrorAt, number)) {
        Log("frame " + std::to_string(number) + ": its first byte hit by a line error");
        if (OnLineError)
            OnLineError();
        f[0] = 0x00;
    }
    if (TakeOnce(m_faults.shortFrame, number)) {
        Log("frame " + std::to_string(number) + " stops after 100 bytes (fault)");
        // The last 32 bytes are never sent, so the reader sees a short frame.
        f.resize(100);
    }
    Log("frame " + std::to_string(number) + (m_repeating ? " again (fault)" : ""));
    Send(std::move(f), nowUs, true);
}

// A NAK offers the current frame again, or the EOT in the EOT phase. The first NAK after the
// command package starts the read.
void ScaleProtocol::OnReadReply(std::uint8_t byte, std::int64_t nowUs) {
    if (byte == Ctl::CAN) {
        EndOperation("read cancelled by CAN");
        return;
    }
    if (byte == Ctl::NAK) {
        if (!m_eotPhase && FrameCount() == 0)
            m_eotPhase = true; // nothing to read: the answer to the start request is EOT
        if (m_eotPhase)
            SendEot(nowUs);
        else
            OfferFrame(m_frame, nowUs);
        return;
    }
    if (byte != Ctl::ACK) {
        Log("ignored byte " + Hex(byte).substr(4) + " during a read");
        return;
    }
    // An ACK with nothing on offer, such as one before the reader's first NAK, is ignored.
    if (!m_offered)
        return;
    if (m_eotPhase) {
        EndOperation("read complete: EOT acknowledged");
        return;
    }
    // After its ACK, frame k goes out once more without m_frame advancing. The ACK of the repeat
    // clears m_repeating and moves on.
    if (!m_repeating && TakeOnce(m_faults.repeatFrame, m_frame + 1)) {
        m_repeating = true;
        OfferFrame(m_frame, nowUs);
        return;
    }
    m_repeating = false;
    ++m_frame;
    // After the last frame's ACK, m_eotSends is reset so the EOT gets its full run of repeats.
    if (m_frame >= FrameCount()) {
        m_eotPhase = true;
        m_eotSends = 0;
        Log("all " + std::to_string(FrameCount()) + " frames acknowledged: EOT");
        SendEot(nowUs);
    } else {
        OfferFrame(m_frame, nowUs);
    }
}
