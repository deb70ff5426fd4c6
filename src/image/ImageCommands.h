// ImageCommands: Load, Clear, Save and the dump of the buffer.
#pragma once

#include "ImageContext.h"
#include "ProgrammerBuffer.h"

#include <QString>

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

/// The Fast decoder on a file into the Fast images of `into` (the context's buffer or a scratch
/// one), with the context's progress, yields and messages. The image it filled, or None on
/// failure.
FastImage DecodeSRecordFile(ImageContext& ctx, const QString& path, ProgrammerBuffer& into);

/// The Save command: save dialog, then SaveBufferToFile.
void SaveCommand(ImageContext& ctx);

/// Writes the DataLength data bytes of the buffer to `path`; the old file is replaced only once
/// the new one is complete. False (after a message) when the file could not be written.
bool SaveBufferToFile(ImageContext& ctx, const QString& path);

/// Walks the buffer into its dump of 16-bit words with the progress window, and returns the dump
/// text; shows nothing itself. `fileLength` is the length on disk of the file the dump stands for:
/// it counts in the progress maximum and in the status line that follows.
QString BufferDumpText(ImageContext& ctx, int mode, qint64 fileLength);
