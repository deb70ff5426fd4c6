// SRecord: the S-record line check and the Fast-mode decoder.
#include "SRecord.h"

#include "ProgrammerBuffer.h"

#include <algorithm>
#include <cstring>

namespace {

/// Value of every character as a hexadecimal figure, -1 for the characters that are none.
struct HexTable {
    // One entry per byte value, so a character's figure is a single indexed load; the constructor
    // sets each of the 256 entries, so none is left unset.
    signed char value[256];
    constexpr HexTable() : value() {
        for (int c = 0; c < 256; ++c)
            value[c] = c >= '0' && c <= '9'   ? static_cast<signed char>(c - '0')
                       : c >= 'A' && c <= 'F' ? static_cast<signed char>(c - 'A' + 10)
                       : c >= 'a' && c <= 'f' ? static_cast<signed char>(c - 'a' + 10)
                                              : static_cast<signed char>(-1);
    }
};
// Built at compile time through the constexpr constructor, so the table needs no start-up code and
// cannot be read before it is filled.
constexpr HexTable kHex;

// Combines the two characters at `at` and `at + 1`, high figure first: "A5" gives 10 * 16 + 5 =
// 165. The caller must ensure both positions lie inside `line`.
inline int Pair(QByteArrayView line, qsizetype at) {
    const int hi = kHex.value[static_cast<unsigned char>(line[at])];
    const int lo = kHex.value[static_cast<unsigned char>(line[at + 1])];
    // Either figure being -1 sets the sign bit of the OR, so a single test covers both characters.
    return (hi | lo) < 0 ? -1 : hi * 16 + lo;
}

constexpr char kNamePrefix[] = "tx300_";

} // namespace

int HexPair(QByteArrayView text, qsizetype at) {
    return Pair(text, at);
}

bool CheckSRecordLine(QByteArrayView line) {
    const qsizetype n = line.size();
    // The odd-length test comes first, so every later Pair call reads a whole pair; four
    // characters is the least a line can hold: type and count.
    if (n % 2 != 0 || n < 4)
        return false;
    const int count = Pair(line, 2);
    // The count covers the address, data and checksum bytes, so the line holds two characters per
    // counted byte after the first four.
    if (count < 0 || n != 4 + 2 * qsizetype(count))
        return false;
    unsigned sum = 0;
    // Sums the count, address and data bytes, but not the checksum pair itself. For "S1030000FC"
    // the sum is 3 + 0 + 0 = 3, and 255 - 3 = 252 = 0xFC passes.
    for (qsizetype at = 2; at < n - 2; at += 2) {
        const int v = Pair(line, at);
        if (v < 0)
            return false;
        sum += unsigned(v);
    }
    const int checksum = Pair(line, n - 2);
    return checksum >= 0 && unsigned(checksum) == 255 - (sum & 0xFF);
}

QString DecodeErrorText(DecodeError error) {
    switch (error) {
    case DecodeError::LineCheck:
    case DecodeError::Overwrite:
        return QStringLiteral("Motorola decode error.");
    case DecodeError::NotSRecord:
        return QStringLiteral("File error.");
    case DecodeError::BadName:
        return QStringLiteral("File name error.");
    case DecodeError::None:
    case DecodeError::Silent:
        break;
    }
    return {};
}

DecodeResult DecodeSRecordText(QByteArrayView text, ProgrammerBuffer& buffer,
                               const std::function<void(int)>& perLine) {
    // The Fast images exist before any record is decoded; an S0 record below then fills the chosen
    // one with 0xFF.
    buffer.AllocateFastImages();
    const char* p = text.data();
    const char* const end = p + text.size();
    // The loop ends at the end of the text and at the first empty line.
    while (p != end && *p != '\r' && *p != '\n') {
        const char* eol = p;
        while (eol != end && *eol != '\r' && *eol != '\n')
            ++eol;
        const QByteArrayView line(p, eol - p);
        p = eol;
        // A bare CR, a bare LF and CR LF each end exactly one line; a second line end right after
        // makes the next loop test see an empty line and stop.
        if (p != end && *p == '\r')
            ++p;
        if (p != end && *p == '\n')
            ++p; // CR LF is one line end
        if (perLine)
            perLine(int(line.size()));

        // The line check runs before the type is read, so a line of one or two characters never
        // reaches line[1].
        if (!CheckSRecordLine(line))
            return {FastImage::None, DecodeError::LineCheck};
        if (line[0] != 'S')
            return {FastImage::None, DecodeError::NotSRecord};

        const char type = line[1];
        if (type == '0') {
            // The name is the nine bytes right after the count.
            if (line.size() < 22)
                return {FastImage::None, DecodeError::Silent};
            char name[9];
            for (int i = 0; i < 9; ++i) {
                const int c = Pair(line, 4 + 2 * i);
                // Lower-cases the name so the prefix and the 'b' and 'm' tests accept either case.
                name[i] = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : char(c);
            }
            const bool prefix = std::memcmp(name, kNamePrefix, 6) == 0;
            const bool boot = prefix && name[7] == '_' && name[8] == 'b';
            const bool main = prefix && name[7] == '_' && name[8] == 'm';
            if (!boot && !main)
                return {FastImage::None, DecodeError::BadName};
            // The seventh name character selects the image; for example '4' gives ImageNumber 4,
            // which falls in the Main640 branch below.
            if (name[6] < '0' || name[6] > '9')
                return {FastImage::None, DecodeError::Silent};
            buffer.ImageNumber = quint8(name[6] - '0');
            if (boot) {
                buffer.FastImageKind = FastImage::Boot;
                // 0xFF marks a byte that no S2 record has written yet; the overwrite test below
                // relies on it.
                std::fill(buffer.FastBootImage.begin(), buffer.FastBootImage.end(), 0xFF);
            } else if (buffer.ImageNumber < 3) {
                buffer.FastImageKind = FastImage::Main512;
                std::fill(buffer.FastMain512Image.begin(), buffer.FastMain512Image.end(), 0xFF);
            } else {
                buffer.FastImageKind = FastImage::Main640;
                std::fill(buffer.FastMain640Image.begin(), buffer.FastMain640Image.end(), 0xFF);
            }
        } else if (type == '2') {
            // Address (three bytes) and checksum at the least; a shorter S2 record is malformed.
            if (line.size() < 12)
                return {FastImage::None, DecodeError::LineCheck};
            // Three big-endian address bytes: "0A0000" gives 0x0A0000. Main images are indexed
            // from MemoryMap::FastMainBase, boot images from zero.
            const qint64 address = qint64(Pair(line, 4)) << 16 | Pair(line, 6) << 8 | Pair(line, 8);
            const bool boot = buffer.FastImageKind == FastImage::Boot;
            qint64 index = boot ? address : address - MemoryMap::FastMainBase;
            std::vector<quint8>& image = buffer.FastImageFor(buffer.FastImageKind);
            const qint64 size = qint64(image.size());
            // Data runs from character 10 to just before the checksum pair, and each byte advances
            // the index by one.
            for (qsizetype at = 10; at < line.size() - 2; at += 2, ++index) {
                if (index < 0 || index >= size)
                    return {FastImage::None, DecodeError::Silent};
                quint8& target = image[size_t(index)];
                // A byte already written with a value other than 0xFF means two records cover the
                // same address.
                if (target != 0xFF)
                    return {FastImage::None, DecodeError::Overwrite};
                target = quint8(Pair(line, at));
            }
        }
        // Every other record type (S1, S3, S5, S7, S8, S9 ...) carries nothing for the image.
    }
    return {buffer.FastImageKind, DecodeError::None};
}
