// WholeFile: an image file read whole, and what the operator is told when a file will not open.
#pragma once

#include "ProgrammerBuffer.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

/// Opens `file` with `mode`. An empty text when it opened; otherwise why not, as the operator is
/// told: "Please close on or more files." when no file handle is free, "File Open Error" else.
QString OpenFailure(QFileDevice& file, QIODevice::OpenMode mode);

/// A file's bytes, or what the operator is told about why they could not be read.
struct WholeFile {
    QByteArray bytes;
    QString error; ///< empty when `bytes` holds the whole file
    bool Read() const { return error.isEmpty(); }
};

/// Reads `path` whole, in one allocation of its length rounded up to a multiple of `roundUpTo`
/// (so a block layout can grow back into it without a copy). A file longer than `largest` is not
/// read at all: it is refused like one that cannot be opened.
WholeFile ReadWholeFile(const QString& path, qint64 largest = MemoryMap::LargestFile,
                        qint64 roundUpTo = 1);
