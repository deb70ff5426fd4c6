// SpecialFiles: the special mode's choice of the main, setting and bitmap files.
#pragma once

#include "SpecialBatch.h"
#include "image/ImageContext.h"

/// Fixed texts of the file choice, exactly as the operator sees them.
namespace SpecialFileText {
inline const QString NotMatch = QStringLiteral("File is not match.");
} // namespace SpecialFileText

/// How a file choice ended.
enum class FileChoice {
    Busy,      ///< another long operation runs: nothing happened
    Cancelled, ///< the operator closed the dialog
    Refused,   ///< a message said why; the earlier choice of the kind stands
    Ignored,   ///< the main file decoded to nothing usable: no message, the earlier choice stands
    Chosen,    ///< `files` holds the new file of the kind
};

/// The Open button of kind `kind` (1 main program, 2 setting file, 3 bitmap file): the file
/// dialog, the size rule, the header check or the Fast decode (with the progress window), and
/// the file's image, start text and label in `files`. A main file also replaces what the
/// programmer buffer held; one refused or ignored leaves the buffer as it was. Files are read by
/// the path as chosen; the label is the lower-cased name without its folder.
FileChoice ChooseSpecialFile(ImageContext& ctx, int kind, BatchFiles& files);

/// The same without the dialog, for the command-line front end and tests: `path` is the file.
FileChoice LoadSpecialFile(ImageContext& ctx, int kind, const QString& path, BatchFiles& files);

/// Start is possible: at least one kind ticked, and each ticked kind has a file.
bool StartAllowed(const BatchFiles& files);
