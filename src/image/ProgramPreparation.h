// ProgramPreparation: the Program command's first half: what the loaded data is, the program
// dialog's fields for it, and the main window's description of the loaded file.
#pragma once

#include "FileHeader.h"
#include "ImageContext.h"

#include <QByteArrayView>
#include <QString>

/// True when a line ending within the first 128 bytes carries ".out" as hexadecimal pairs just
/// before its checksum: the name record of a program file.
bool MotorolaNameTest(QByteArrayView first128);

/// What the Program preparation reads.
struct PreparationInput {
    Transport TransportType = Transport::RS232;
    SendMode TransferMode = SendMode::None;
    bool SevenBitFlag = false;
    int DataLength = 0;
    FileHeader header;
    QString pathLower;
    QByteArrayView first128;
    DataFormat BufferFormat =
        DataFormat::None; ///< the value held before; kept over ETHERNET for raw files
};

/// The loaded data's kind as the program dialog presents it.
enum class ProgramKind { Refused, Motorola, Fast, Bitmap, Setting };

/// What the program dialog is filled with, or a refusal.
struct ProgramProposal {
    ProgramKind kind = ProgramKind::Refused;
    DataFormat BufferFormat = DataFormat::None;
    QString FormatText;
    QString DeviceStart;   ///< `Text1`
    QString DeviceEnd;     ///< `Text2`
    QString BufferEnd;     ///< `Text4`
    bool editable = false; ///< `Text1` to `Text4` open for edits (raw files)
};

/// Classifies the loaded data and proposes the dialog's fields.
ProgramProposal ClassifyProgram(const PreparationInput& in);

/// The program dialog as the preparation fills it; the form implements it.
class ProgramDialogView {
public:
    virtual ~ProgramDialogView() = default;
    /// Loads the dialog (fresh fields) and hides its counter frame.
    virtual void PrepareFields() = 0;
    virtual void Fill(const ProgramProposal& proposal) = 0;
    virtual void ShowDialog() = 0;
};

/// The preparation's input as the buffer and the state hold it now.
PreparationInput PreparationInputFor(const ImageContext& ctx);

/// What the main window says about the file in the buffer, one text per row.
struct LoadedFileSummary {
    QString name;   ///< the file's name as it is on disk
    QString folder; ///< where it is
    QString kind;   ///< "Bitmap with header", "S-record program, Fast main image 2", ...
    QString size;   ///< "65,536 bytes"
    QString flash;  ///< the flash range it will go to, or who decides it
};

/// Describes the loaded file as the Program command would take it now.
LoadedFileSummary DescribeLoadedFile(const ImageContext& ctx);

/// The Program command's first half: classify, fill the dialog, hide the main window, show it.
void ProgramPreparation(ImageContext& ctx, ProgramDialogView& dialog);
