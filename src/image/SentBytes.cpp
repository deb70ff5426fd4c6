// SentBytes: the programmed range of the buffer.
#include "SentBytes.h"

#include "AddressText.h"

QByteArray SerialProgramBytes(const ProgramJob& job, const ProgrammerBuffer& buffer) {
    qint64 start = 0, length = buffer.DataLength;
    if (job.BufferFormat != DataFormat::Motorola) {
        start = HexValue(job.BufferStart).value_or(0);
        length = qMax<qint64>(1, HexValue(job.BufferEnd).value_or(0) - start + 1);
    }
    QByteArray bytes = buffer.data.mid(start, length);
    bytes.resize(length, '\0'); // beyond the buffer the packages carry zeros
    return bytes;
}
