// Packages: the CRC table, the package builders and the byte-by-byte sender.
#include "Packages.h"

#include "platform/Clock.h"
#include "platform/EventLoop.h"
#include "platform/SerialPort.h"

namespace {

// Builds the table MSB first: each index is shifted in as the high byte and run through eight
// shifts, XORing 0x1021 when the top bit leaves; index 1 gives 0x1021.
std::array<quint16, 256> MakeCrcTable() {
    std::array<quint16, 256> table{};
    for (int i = 0; i < 256; ++i) {
        quint16 crc = static_cast<quint16>(i << 8);
        for (int bit = 0; bit < 8; ++bit)
            crc = static_cast<quint16>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
        table[i] = crc;
    }
    // The scale's firmware carries these six entries; packages must match what it computes.
    table[79] = 0xB928;
    table[108] = 0xADA2;
    table[109] = 0xBD08;
    table[160] = 0xB5E2;
    table[168] = 0x34EA;
    table[231] = 0xBDC9;
    return table;
}

std::optional<std::array<quint8, 3>> ThreeBytes(const QString& text) {
    // Splits the text into two-character pairs from the left, the middle and the right; a
    // six-character text like "001A2B" gives 0x00, 0x1A, 0x2B.
    const QString left = text.left(2), middle = text.mid(2, 2), right = text.right(2);
    std::array<quint8, 3> out{};
    const QString parts[3] = {left, middle, right};
    for (int i = 0; i < 3; ++i) {
        // An empty pair counts as zero.
        if (parts[i].isEmpty()) {
            out[i] = 0;
            continue;
        }
        // Any character that is not a hexadecimal digit, including one outside Latin-1, fails the
        // whole text.
        for (QChar c : parts[i])
            if (!isxdigit(static_cast<unsigned char>(c.toLatin1())))
                return std::nullopt;
        out[i] = static_cast<quint8>(parts[i].toUInt(nullptr, 16));
    }
    return out;
}

} // namespace

const std::array<quint16, 256>& CrcTable() {
    static const std::array<quint16, 256> table = MakeCrcTable();
    return table;
}

quint16 Crc16(const quint8* data, int length) {
    const auto& table = CrcTable();
    quint16 crc = 0;
    // crc >> 8 is at most 255, so the index stays in the table; the bits shifted above 16 are cut
    // by the cast.
    for (int i = 0; i < length; ++i)
        crc = static_cast<quint16>((crc << 8) ^ table[(crc >> 8) ^ data[i]]);
    return crc;
}

std::optional<CommandPackageBytes> CommandPackage(int code, const QString& first,
                                                  const QString& second) {
    std::array<quint8, 3> a{}, b{};
    switch (code) {
    case CommandCode::Program:
    case CommandCode::Reserved:
    case CommandCode::Erase:
        // These codes carry no addresses: the first triple stays zero and the second is FF FF FF.
        b = {0xFF, 0xFF, 0xFF};
        break;
    case CommandCode::ProgramAt:
    case CommandCode::Read: {
        const auto pad = [code](const QString& t) {
            // For ProgramAt, "1A2B" becomes "001A2B", and a text longer than six characters keeps
            // only its last six.
            return code == CommandCode::ProgramAt ? (QStringLiteral("000000") + t).right(6) : t;
        };
        const auto fa = ThreeBytes(pad(first));
        const auto fb = ThreeBytes(pad(second));
        if (!fa || !fb)
            return std::nullopt;
        a = *fa;
        b = *fb;
        break;
    }
    default:
        break;
    }
    CommandPackageBytes p{
        Ctl::STX, static_cast<quint8>(code), a[0], a[1], a[2], b[0], b[1], b[2], 0, Ctl::ETX};
    // The checksum byte is the low 8 bits of the sum of bytes 1 to 7, that is the code and both
    // triples; Erase gives 255 + 3 × 255 = 1020, stored as 0xFC.
    quint8 sum = 0;
    for (int i = 1; i <= 7; ++i)
        sum = static_cast<quint8>(sum + p[i]);
    p[8] = sum;
    return p;
}

DataPackageBytes DataPackage(int number, const quint8* data) {
    DataPackageBytes p{};
    p[0] = Ctl::SOH;
    // The number wraps at 128: package 130 carries 2.
    p[1] = static_cast<quint8>(number % 128);
    p[2] = p[1]; // a plain copy: the scale compares the two bytes, it does not complement
    std::copy(data, data + 128, p.begin() + 3);
    const quint16 crc = Crc16(data, 128);
    // The CRC goes high byte first after the 128 data bytes, filling bytes 131 and 132 of the 133.
    p[131] = static_cast<quint8>(crc >> 8);
    p[132] = static_cast<quint8>(crc & 0xFF);
    return p;
}

quint8 DataChecksum7(const quint8* frame) {
    unsigned sum = 0;
    for (int i = 2; i <= 129; ++i)
        sum += frame[i];
    return static_cast<quint8>(sum % 128);
}

bool FrameIsGood(const std::array<quint8, 132>& frame) {
    return frame[0] == frame[1] && frame[130] == DataChecksum7(frame.data());
}

void SendByte(SerialPort& port, quint8 byte) {
    port.Write(QByteArray(1, static_cast<char>(byte)));
}

void WaitOutputDrained(SerialPort& port, EventLoop& loop, const Clock& clock, int limitMs) {
    // What the driver holds drains without an event, so poll; start fast (a package at 38400
    // baud takes a few milliseconds) and back off, so a line that does not move costs no CPU.
    const qint64 until = clock.SteadyMs() + limitMs;
    // The poll waits run 1, 2, 4, 8, 16 and 32 ms, then 50 ms each.
    int pollMs = 1;
    while (port.OutCount() > 0 && clock.SteadyMs() < until) {
        loop.WaitForEvents(pollMs);
        pollMs = qMin(pollMs * 2, 50);
    }
}

bool BuildCommandPackage(SerialPort& port, EventLoop& loop, const Clock& clock, int code,
                         const QString& first, const QString& second) {
    // The package is built before the drain, so a text that is not hexadecimal returns false
    // without waiting on the port.
    const auto package = CommandPackage(code, first, second);
    if (!package)
        return false;
    WaitOutputDrained(port, loop, clock);
    for (quint8 b : *package)
        SendByte(port, b);
    return true;
}
