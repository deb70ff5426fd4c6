// ScaleFileNames: the names the scale stores its files under, and its account.
#pragma once

#include "core/AppState.h"
#include "image/ProgramJob.h"
#include "image/ProgrammerBuffer.h"

#include <QString>

/// The scale's account.
namespace ScaleLogin {
inline const QString User = QStringLiteral("nqj");
inline const QString Password = QStringLiteral("quietmoss");
} // namespace ScaleLogin

/// A decoded Fast image: "<tx300>boot/program" or "<tx300>main/program", then the image number
/// ("?" for the scale's first image) and ".hex".
QString FastProgramName(FastImage kind, int imageNumber);
/// A setting file for Device Start `start` (hexadecimal text).
QString SettingFileName(const QString& start);
/// A bitmap (font) file for Device Start `start` (hexadecimal text).
QString BitmapFileName(const QString& start);

/// The name the scale stores the file under, which tells it what the file is: by the loaded
/// path's extension, the transfer mode, the Fast image and its number, and Device Start. Empty
/// when the extension is none of ".hex", ".bin" and ".txb".
QString RemoteName(const QString& pathLower, SendMode mode, FastImage kind, int imageNumber,
                   const QString& deviceStart);
/// The same for what the program dialog hands over.
QString RemoteName(const ProgramJob& job);
