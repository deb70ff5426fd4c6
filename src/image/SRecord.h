// SRecord: the S-record line check and the Fast-mode decoder into the preallocated images.
#pragma once

#include "ProgrammerBuffer.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>

#include <functional>

struct ProgrammerBuffer;

/// Value of the two hexadecimal characters (either case) at `at`; -1 when they are not both
/// hexadecimal.
int HexPair(QByteArrayView text, qsizetype at);

/// True when the line (without its line end) is sound: an even number of characters, a count that
/// matches the length, hexadecimal pairs, and the one's-complement checksum. The record type is
/// not examined.
bool CheckSRecordLine(QByteArrayView line);

/// How a decode ended.
enum class DecodeError {
    None,
    LineCheck,  ///< "Motorola decode error.": a line failed the check
    Overwrite,  ///< "Motorola decode error.": an S2 byte lands on a byte that is not 0xFF
    NotSRecord, ///< "File error.": a line does not begin with "S"
    BadName,    ///< "File name error.": the S0 name matches neither pattern
    Silent,     ///< no message of its own: outside the image window, short S0, bad image figure
};

struct DecodeResult {
    FastImage kind = FastImage::None; ///< None on failure, else the image filled
    DecodeError error = DecodeError::None;
};

/// The message box text of a decode error; empty when the error has none.
QString DecodeErrorText(DecodeError error);

/// Decodes S-record text into the Fast images of `buffer`. Lines end at CR LF, LF or CR; the first
/// empty line ends the decode. `perLine` (may be empty) runs after each line with its length, so
/// the caller can count progress and yield. Nothing is ever written outside the target image.
DecodeResult DecodeSRecordText(QByteArrayView text, ProgrammerBuffer& buffer,
                               const std::function<void(int lineLength)>& perLine = {});
