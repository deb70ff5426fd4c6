// AddressText: formatting and reading of address texts, and the read range's rule.
#include "AddressText.h"

// Values above six figures lose their leading figures: 0x1234567 gives "234567".
QString SixHex(qint64 value) {
    return (QStringLiteral("000000") + QString::number(value, 16).toUpper()).right(6);
}

std::optional<qint64> HexValue(const QString& text) {
    // Fifteen figures at most keeps the value within qint64, so toLongLong cannot overflow.
    if (text.isEmpty() || text.size() > 15)
        return std::nullopt;
    bool ok = false;
    const qint64 v = text.toLongLong(&ok, 16);
    // toLongLong accepts a sign and "0x"; an address text is hexadecimal figures only.
    for (QChar c : text)
        if (!isxdigit(static_cast<unsigned char>(c.toLatin1())))
            return std::nullopt;
    return ok ? std::optional<qint64>(v) : std::nullopt;
}

std::optional<qint64> AddressValue(const QString& text) {
    if (text.size() > 6)
        return std::nullopt;
    return HexValue(text);
}

std::optional<qint64> DeviceEndFor(qint64 deviceStart, qint64 bufferStart, qint64 bufferEnd) {
    // Device start 1F0000 with offsets 0 to FFFF gives 1FFFFF, accepted; offsets 0 to 10000 give
    // 200000, refused.
    const qint64 end = deviceStart + (bufferEnd - bufferStart);
    if (end < kFlashTop)
        return end;
    return std::nullopt;
}

qint64 ReadLowest(ReadBound bound) {
    return bound == ReadBound::Start ? 0x020000 : 0;
}

ReadBoundFault CheckReadBound(ReadBound bound, const QString& text) {
    const std::optional<qint64> value = AddressValue(text);
    if (!value)
        return ReadBoundFault::NotAddress;
    // Device Start 01FFFF and either end at 080000 are OutOfRange; a seven-figure text is
    // NotAddress.
    if (*value >= kReadBeyond || *value < ReadLowest(bound))
        return ReadBoundFault::OutOfRange;
    return ReadBoundFault::None;
}
