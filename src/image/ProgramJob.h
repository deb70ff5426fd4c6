// ProgramJob: what the program dialog hands to a programming transfer when Run is pressed.
#pragma once

#include "ProgrammerBuffer.h"
#include "core/AppState.h"

#include <QString>

/// The inputs of one programming transfer, taken from the program dialog as values so the
/// transfer never reads a form.
struct ProgramJob {
    DataFormat BufferFormat = DataFormat::None;
    QString DeviceStart; ///< `Text1`, hexadecimal text
    QString DeviceEnd;   ///< `Text2`
    QString BufferStart; ///< `Text3`
    QString BufferEnd;   ///< `Text4`
    /// The file chosen in the last Load, lower-cased: the progress dialog titles it, and its
    /// extension says which name the scale stores it under.
    QString FilePath;
    // What the last Load made of the file, for the name a network transfer stores it under.
    SendMode TransferMode = SendMode::None;
    FastImage FastImageKind = FastImage::None;
    int ImageNumber = 0;
};
