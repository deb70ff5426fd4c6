// FileHeader: the optional 128-byte header of bitmap and setting files, and its check.
#pragma once

#include <QByteArrayView>
#include <QtGlobal>

struct ProgrammerBuffer;

/// "STARTADDRESSENDADDRESSFILELENGTH": the tag that opens a file header.
inline constexpr char kHeaderTag[] = "STARTADDRESSENDADDRESSFILELENGTH";

/// The three fields of a file header as the check read them; all 0 when there was no header.
struct FileHeader {
    int Start = 0;
    int End = 0;
    int Length = 0; ///< 0: no valid header
};

/// Results of the header check.
namespace HeaderCode {
constexpr quint8 Valid = 0;        ///< strip the first 128 bytes
constexpr quint8 None = 1;         ///< take the whole file as data
constexpr quint8 Inconsistent = 2; ///< tag present, fields do not agree
constexpr quint8 TooShort = 3;     ///< fewer than 129 bytes
} // namespace HeaderCode

/// Tells a valid header, no header, a broken header and a too-short file apart. `bytes` is the
/// whole file as read. A field of 0x80000000 or more cannot be a flash address and makes the
/// header inconsistent.
quint8 HeaderCheck(QByteArrayView bytes, FileHeader& header);

/// The same, leaving the fields in the buffer's HeaderStart, HeaderEnd and HeaderLength.
quint8 HeaderCheck(QByteArrayView bytes, ProgrammerBuffer& buffer);
