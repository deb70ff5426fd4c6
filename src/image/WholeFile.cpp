// WholeFile: the one whole-file read of the image files, and the one free-handle check.
#include "WholeFile.h"

#include "ImageContext.h"

#include <QFile>

#include <algorithm>
#include <cerrno>

#include <sys/mman.h>
#include <unistd.h>

namespace {

/// Has the system put in the pages of a fresh allocation in one call. A read into untouched
/// memory otherwise faults them in one at a time, which for a 1.4 MB image costs about a third of
/// the read (0.25 ms of 0.8). A system without MADV_POPULATE_WRITE (before Linux 5.14) refuses it
/// and the read faults them in as before.
void PrepareForWrite(char* data, qint64 size) {
#ifdef MADV_POPULATE_WRITE
    static const long page = ::sysconf(_SC_PAGESIZE);
    // A small file's few faults cost less than the call.
    if (page <= 0 || size < 16 * page)
        return;
    // Whole pages only: the partial ones at either end are faulted in by the read.
    const auto from = (reinterpret_cast<quintptr>(data) + page - 1) / page * page;
    const auto to = (reinterpret_cast<quintptr>(data) + quintptr(size)) / page * page;
    if (to > from)
        ::madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace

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
    PrepareForWrite(bytes.data(), size);
    std::fill(bytes.begin() + size, bytes.end(), '\0');
    if (file.read(bytes.data(), size) != size)
        return {{}, ImageText::OpenError};
    bytes.resize(size); // keeps the allocation
    return {std::move(bytes), {}};
}
