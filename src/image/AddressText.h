// AddressText: device and buffer addresses as six upper-case hexadecimal characters.
#pragma once

#include <QString>

#include <optional>

/// The value in upper-case hexadecimal, padded with "0" and cut to its rightmost six characters
/// (0x9FFFF gives "09FFFF").
QString SixHex(qint64 value);

/// The value of a hexadecimal text (either case); nothing when it is empty or not hexadecimal.
std::optional<qint64> HexValue(const QString& text);

/// The value of an address text as the address fields take it: one to six hexadecimal figures.
/// Nothing for anything else; a longer text is refused rather than cut.
std::optional<qint64> AddressValue(const QString& text);

/// The first device address past the flash; no transfer may write there or beyond.
constexpr qint64 kFlashTop = 0x200000;

/// Device End of a transfer writing buffer offsets `bufferStart` to `bufferEnd` from device
/// address `deviceStart`; nothing when that end would not stay below kFlashTop ("Out Range!").
std::optional<qint64> DeviceEndFor(qint64 deviceStart, qint64 bufferStart, qint64 bufferEnd);
