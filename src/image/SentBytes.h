// SentBytes: the bytes a programming transfer puts into the scale, for the job record's checksum
// and the dry run that shows it before anything goes.
#pragma once

#include "ProgramJob.h"
#include "ProgrammerBuffer.h"

#include <QByteArray>

/// What the serial packages carry, without the last package's padding: the buffer from Buffer
/// Start for the programmed length (the whole DataLength for an S-record program).
QByteArray SerialProgramBytes(const ProgramJob& job, const ProgrammerBuffer& buffer);

/// What the network stores: the buffer's DataLength bytes (the decoded image of a Fast load, the
/// file as it stands for a Standard one).
inline QByteArray NetworkProgramBytes(const ProgrammerBuffer& buffer) {
    return buffer.data.left(buffer.DataLength);
}
