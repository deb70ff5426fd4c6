// AddressText: six-figure hexadecimal address texts, and the read range's rule for them.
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

/// The two ends of the range the read dialog asks the scale for.
enum class ReadBound { Start, End };

/// Why an address text is refused for one end of the read range: not an address at all, or
/// outside what that end takes.
enum class ReadBoundFault { None, NotAddress, OutOfRange };

/// The first address past what a read may ask for: both ends stay below it.
constexpr qint64 kReadBeyond = 0x080000;

/// The lowest address `bound` takes: 020000 for Device Start, 000000 for Device End.
qint64 ReadLowest(ReadBound bound);

/// The read range's rule for one end, as the read dialog and flashkit-cli apply it: one to six
/// hexadecimal figures, from ReadLowest(bound) to 07FFFF. The ends are checked one by one; a
/// Device End below Device Start is left to the read, which then asks for one byte.
ReadBoundFault CheckReadBound(ReadBound bound, const QString& text);
