// ReadOverSerial: reads a range of the scale's flash, frame by frame, into a receive file.
#pragma once

#include "SerialLink.h"

#include <functional>

class QIODevice;

/// The receiving side: NAK starts the scale, each 132-byte data frame is checked and answered
/// (ACK for a good one, NAK for a bad one, CAN for one out of sequence), EOT ends it and is
/// answered with two ACKs a second apart. Only the data of good new frames goes to `file`, in
/// order. Sixteen attempts per frame.
TransferEnd ReadOverSerial(SerialLink& link, QIODevice& file);

/// The read dialog's Run: asks for the receive file (cancel, or keeping "untitled.hex", reads
/// nothing), announces the range with command package 17, reads into the file, which is replaced
/// only when the read succeeds, then shows the file's data through `showDump`. A field that is
/// not hexadecimal refuses to start.
TransferEnd RunRead(SerialLink& link, const QString& deviceStart, const QString& deviceEnd,
                    const std::function<void(const QString& path)>& showDump);

/// The read dialog's Counter once `frames` frames of a read from `deviceStart` have arrived: the
/// flash address of the last byte received, six hexadecimal figures; at the end of a whole read
/// it is Device End.
QString ReadCounterText(qint64 deviceStart, int frames);

namespace ReadTexts {
inline const QString Succeed = QStringLiteral("Transmission is succeed.");
inline const QString Error = QStringLiteral("Transmission is error.");
} // namespace ReadTexts
