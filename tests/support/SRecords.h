// SRecords: builds S-record lines and file headers for the image tests' fixtures.
#pragma once

#include <QByteArray>
#include <QString>

namespace Fixture {

/// One S-record line (no line end) of `type` with `body` (address and data bytes) and a correct
/// count and checksum.
inline QByteArray Record(char type, const QByteArray& body) {
    const int count = int(body.size()) + 1;
    unsigned sum = unsigned(count);
    for (char c : body)
        sum += quint8(c);
    QByteArray line = QByteArray("S") + type;
    line += QByteArray::number(count, 16).rightJustified(2, '0').toUpper();
    line += body.toHex().toUpper();
    line += QByteArray::number(255 - (sum & 0xFF), 16).rightJustified(2, '0').toUpper();
    return line;
}

/// The name record the decoder expects: the nine name bytes right after the count.
inline QByteArray NameRecord(const QByteArray& name) {
    return Record('0', name + QByteArray(1, '\0'));
}

/// An S2 record with a 24-bit address.
inline QByteArray S2(int address, const QByteArray& data) {
    QByteArray body;
    body += char((address >> 16) & 0xFF);
    body += char((address >> 8) & 0xFF);
    body += char(address & 0xFF);
    return Record('2', body + data);
}

inline void PutLe(QByteArray& bytes, int at, quint32 value) {
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char((value >> (8 * i)) & 0xFF);
}

/// A 128-byte file header with the given fields.
inline QByteArray Header(quint32 start, quint32 end, quint32 length) {
    QByteArray h("STARTADDRESSENDADDRESSFILELENGTH");
    h.resize(128, '\0');
    PutLe(h, 32, start);
    PutLe(h, 36, end);
    PutLe(h, 40, length);
    return h;
}

/// `n` bytes counting up from `first`, all above 127 when `binary` (so the serial loader sees
/// binary content), else printable.
inline QByteArray Bytes(int n, bool binary = true) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i)
        b[i] = binary ? char(0x80 | (i % 0x80)) : char('A' + i % 26);
    return b;
}

} // namespace Fixture
