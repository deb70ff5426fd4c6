// ImageCommands: Load, Clear, Save, the dump view and the Program preparation of the buffer.
#pragma once

#include "FileHeader.h"
#include "ProgrammerBuffer.h"

#include <QByteArrayView>
#include <QString>

#include <functional>

#include "core/AppState.h"
#include "platform/Platform.h"

class MainHost;

/// What the buffer's commands work with. The two callbacks stand for what only a form or another
/// part can do: ask the transfer mode (frmSelect) and close the network
/// channels before a program dialog opens.
struct ImageContext {
    Services services;
    AppState& app;
    MainHost& host;
    ProgrammerBuffer& buffer;
    std::function<SendMode()> AskTransferMode;
    std::function<void()> CloseNetwork;
};

/// Fixed texts of the buffer's commands, exactly as the operator sees them.
namespace ImageText {
inline const QString TooManyFiles = QStringLiteral("Please close on or more files.");
inline const QString TooLarge = QStringLiteral("File is too large.");
inline const QString HeadError = QStringLiteral("File-Head error.");
inline const QString OpenError = QStringLiteral("File Open Error");
inline const QString Empty = QStringLiteral("File is empty.");
inline const QString BeingOpened = QStringLiteral("File is bing opened.");
inline const QString Loading = QStringLiteral("Loading file...");
inline const QString Saving = QStringLiteral("Saving file...");
inline const QString Showing = QStringLiteral("Show file...");
inline const QString Closed = QStringLiteral("File is closed.");
} // namespace ImageText

/// "###,###,###": groups of three figures separated by commas; nothing for zero.
QString ByteCountText(qint64 count);

/// "File is opened(1,234,567bytes)".
QString OpenedText(qint64 fileLength);

/// The Clear Buffer command: back to the Empty state; the buffer's content stays until a load.
void ClearCommand(ImageContext& ctx);

/// The Load command: file dialog, then LoadChosenFile.
void LoadCommand(ImageContext& ctx);

/// The Load command once a file is chosen: its checks (extension, readable, not too large, not
/// empty) with their messages, then the loader the transport and extension call for. False when
/// the file is not in the buffer; front ends without a file dialog start here.
bool LoadChosenFile(ImageContext& ctx, const QString& path);

/// The serial loader: the file's bytes into the block layout, a valid header stripped. Shows its
/// own messages; false (and BusyFlag cleared) when the file is not in the buffer.
bool LoadFileSerial(ImageContext& ctx, const QString& path);

/// The network loader of raw files into the flat layout, with or without the header check.
bool LoadFileNetwork(ImageContext& ctx, const QString& path, bool checkHeader);

/// The Fast load: decodes the S-record file into its image and copies that into the buffer.
bool LoadFileFast(ImageContext& ctx, const QString& path);

/// The Fast decoder on a file, with its progress, yields and messages. The image it filled, or None
/// on failure.
FastImage DecodeSRecordFile(ImageContext& ctx, const QString& path);

/// The Save command: save dialog, then SaveBufferToFile.
void SaveCommand(ImageContext& ctx);

/// Writes the DataLength data bytes of the buffer to `path`; the old file is replaced only once
/// the new one is complete. False (after a message) when the file could not be written.
bool SaveBufferToFile(ImageContext& ctx, const QString& path);

/// Walks the buffer into its dump of 16-bit words with the progress window, and returns the dump.
QString ShowBufferView(ImageContext& ctx, int mode);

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
