// FileHeader: the header check of bitmap and setting files.
#include "FileHeader.h"

#include "ProgrammerBuffer.h"

#include <cstring>

namespace {

// Reads a little-endian 32-bit field at offset at: bytes 00 00 02 00 give 0x20000; the size check
// in HeaderCheck keeps offsets 32 to 43 inside bytes.
qint64 Field(QByteArrayView bytes, int at) {
    const auto b = [&](int i) { return qint64(static_cast<quint8>(bytes[at + i])); };
    return b(0) + b(1) * 0x100 + b(2) * 0x10000 + b(3) * 0x1000000;
}

} // namespace

quint8 HeaderCheck(QByteArrayView bytes, FileHeader& header) {
    header = FileHeader{};
    // Needs 128 header bytes plus at least one data byte; shorter input leaves header all zero.
    if (bytes.size() < 129)
        return HeaderCode::TooShort;
    if (std::memcmp(bytes.data(), kHeaderTag, 32) != 0)
        return HeaderCode::None;
    const qint64 start = Field(bytes, 32);
    const qint64 end = Field(bytes, 36);
    const qint64 length = Field(bytes, 40);
    // The fields are kept as read (as signed 32-bit values) even when they do not agree.
    header.Start = static_cast<int>(static_cast<qint32>(static_cast<quint32>(start)));
    header.End = static_cast<int>(static_cast<qint32>(static_cast<quint32>(end)));
    header.Length = static_cast<int>(static_cast<qint32>(static_cast<quint32>(length)));
    constexpr qint64 kTop = 0x80000000LL;
    if (start >= kTop || end >= kTop || length >= kTop)
        return HeaderCode::Inconsistent;
    // End - Start + 1 must equal Length, with exactly Length bytes after the header: start 20000,
    // end 2FFFF and length 10000 need a file of 10080 bytes (hex).
    if (end - start + 1 == length && bytes.size() == length + 128 && length != 0)
        return HeaderCode::Valid;
    return HeaderCode::Inconsistent;
}

quint8 HeaderCheck(QByteArrayView bytes, ProgrammerBuffer& buffer) {
    FileHeader header;
    const quint8 code = HeaderCheck(bytes, header);
    // The fields are copied whatever the code; without the tag they are the zeros from the reset.
    buffer.HeaderStart = header.Start;
    buffer.HeaderEnd = header.End;
    buffer.HeaderLength = header.Length;
    return code;
}
