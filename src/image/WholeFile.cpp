// WholeFile: the one whole-file read of the image files, and the one free-handle check.
#include "WholeFile.h"

#include "ImageContext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

QString OpenFailure(QFileDevice& file, QIODevice::OpenMode mode) {
    errno = 0;
    if (file.open(mode))
        return {};
    const bool noHandle = errno == EMFILE || errno == ENFILE;
    return noHandle ? ImageText::TooManyFiles : ImageText::OpenError;
}

WholeFile ReadWholeFile(const QString& path, qint64 largest, qint64 roundUpTo) {
    QFile file(path);
    const QString failure = OpenFailure(file, QIODevice::ReadOnly);
    if (!failure.isEmpty())
        return {{}, failure};
    const qint64 size = file.size();
    if (size > largest)
        return {{}, ImageText::OpenError};
    // Only the rounding tail is cleared: the read writes the rest, and clearing a file's worth
    // first costs as much as reading it.
    const qint64 rounded = (size + roundUpTo - 1) / roundUpTo * roundUpTo;
    QByteArray bytes(rounded, Qt::Uninitialized);
    std::fill(bytes.begin() + size, bytes.end(), '\0');
    if (file.read(bytes.data(), size) != size)
        return {{}, ImageText::OpenError};
    bytes.resize(size); // keeps the allocation
    return {std::move(bytes), {}};
}
