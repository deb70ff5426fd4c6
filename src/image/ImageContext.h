// ImageContext: what the buffer's commands and the Program preparation share: the context they
// work in, their fixed texts and their one way to warn.
#pragma once

#include "ProgrammerBuffer.h"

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

/// A message box with the exclamation icon under the program's title: how every refusal of a
/// file or of the buffer is said.
void Warn(const ImageContext& ctx, const QString& text);
