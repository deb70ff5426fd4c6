// ProgramJob: what the program dialog hands to a programming transfer when Run is pressed.
#pragma once

#include <QString>

/// The inputs of one programming transfer, taken from the program dialog as values so the
/// transfer never reads a form.
struct ProgramJob {
    int BufferFormat = 0; ///< 1 Motorola, 2 binary, 3 Fast
    QString DeviceStart;  ///< `Text1`, hexadecimal text
    QString DeviceEnd;    ///< `Text2`
    QString BufferStart;  ///< `Text3`
    QString BufferEnd;    ///< `Text4`
    QString FilePath;     ///< the file chosen in the last Load, as the progress dialog titles it
};
