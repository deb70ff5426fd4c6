// Packages: every byte that crosses the serial line: reply bytes, command and data packages, the
// CRC-16 of the data packages and the 7-bit checksum of the scale's data frames.
#pragma once

#include <QString>

#include <array>
#include <optional>

class Clock;
class EventLoop;
class SerialPort;

/// Reply bytes and frame leaders.
namespace Ctl {
constexpr quint8 SOH = 0x01;
constexpr quint8 STX = 0x02;
constexpr quint8 ETX = 0x03;
constexpr quint8 EOT = 0x04;
constexpr quint8 ACK = 0x06;
constexpr quint8 NAK = 0x15;
constexpr quint8 CAN = 0x18;
constexpr quint8 ESC = 0x1B;
} // namespace Ctl

/// The operation a command package announces.
namespace CommandCode {
constexpr int Program = 0;   ///< S-record data, the scale knows where it goes
constexpr int ProgramAt = 1; ///< data for a device start and a byte count
constexpr int Reserved = 16; ///< known to the package format; no command of ours sends it
constexpr int Read = 17;     ///< a device start and a byte count to read back
constexpr int Erase = 255;
} // namespace CommandCode

using CommandPackageBytes = std::array<quint8, 10>;
using DataPackageBytes = std::array<quint8, 133>;

/// The CRC table the scale's firmware uses: the published table for polynomial 0x1021 with six
/// entries that differ. The scale checks every package with it, so it must stay as it is.
const std::array<quint16, 256>& CrcTable();

/// CRC-16 over `length` bytes with the table above (initial value 0, no final XOR).
quint16 Crc16(const quint8* data, int length);

/// The 10-byte command package; nothing when an address text is not hexadecimal.
/// Code 1 takes the rightmost six characters of "000000" + text; code 17 takes the text as given.
std::optional<CommandPackageBytes> CommandPackage(int code, const QString& first,
                                                  const QString& second);

/// Data package number `number` (from 1) carrying the 128 bytes at `data`.
DataPackageBytes DataPackage(int number, const quint8* data);

/// Sum of the 128 data bytes of a frame (frame index 2 to 129) modulo 128.
quint8 DataChecksum7(const quint8* frame);

/// A data frame is good when its two sequence bytes agree and its checksum matches.
bool FrameIsGood(const std::array<quint8, 132>& frame);

/// Writes one byte: one write of the port per byte.
void SendByte(SerialPort& port, quint8 byte);

/// How long a wait for the output queue may take: a package drains in well under a second even
/// at 1200 baud, and a port that does not drain at all (an adapter that hangs) must not hold its
/// caller, or a Cancel, for ever.
constexpr int kDrainLimitMs = 10'000;

/// Waits, in the event loop, until the port's output queue is empty or `limitMs` has passed.
void WaitOutputDrained(SerialPort& port, EventLoop& loop, const Clock& clock,
                       int limitMs = kDrainLimitMs);

/// Builds the command package, waits until the output queue is empty, then sends it byte by byte.
/// An address text that is not hexadecimal sends nothing; the result says whether it was sent.
bool BuildCommandPackage(SerialPort& port, EventLoop& loop, const Clock& clock, int code,
                         const QString& first, const QString& second);
