// ProgramJob: what the program dialog hands to a programming transfer when Run is pressed.
#pragma once

#include "ProgrammerBuffer.h"

#include <QString>

/// The inputs of one programming transfer, taken from the program dialog as values so the
/// transfer never reads a form.
struct ProgramJob {
    DataFormat BufferFormat = DataFormat::None;
    QString DeviceStart; ///< `Text1`, hexadecimal text
    QString DeviceEnd;   ///< `Text2`
    QString BufferStart; ///< `Text3`
    QString BufferEnd;   ///< `Text4`
    QString FilePath;    ///< the file chosen in the last Load, as the progress dialog titles it
};
