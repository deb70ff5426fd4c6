// AddressText: device and buffer addresses as six upper-case hexadecimal characters.
#pragma once

#include <QString>

#include <optional>

/// The value in upper-case hexadecimal, padded with "0" and cut to its rightmost six characters
/// (0x9FFFF gives "09FFFF").
QString SixHex(qint64 value);

/// The value of a hexadecimal text (either case); nothing when it is empty or not hexadecimal.
std::optional<qint64> HexValue(const QString& text);
