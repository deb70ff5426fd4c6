// SpecialFiles: the dialogs, size rules, header check and decode of the special mode's files.
#include "SpecialFiles.h"

#include "core/CommandSwitches.h"
#include "core/MainHost.h"
#include "core/Texts.h"
#include "image/AddressText.h"
#include "image/FileHeader.h"
#include "image/ImageCommands.h"
#include "image/WholeFile.h"

#include <QDir>
#include <QFileInfo>

namespace {

struct KindDialog {
    const char* filter;
    const char* pattern;
};

const KindDialog kDialogs[] = {
    {"hex format (*.hex)|*.hex", "*.hex"},
    {"setting file (*.txb)|*.txb", "*.txb"},
    {"bitmap file (*.bin)|*.bin", "*.bin"},
};

FileChoice Refuse(ImageContext& ctx, const QString& text) {
    Warn(ctx, text);
    return FileChoice::Refused;
}

QString Label(const QString& path) {
    return QFileInfo(path).fileName().toLower();
}

FileChoice LoadMain(ImageContext& ctx, const QString& path, BatchFiles& files) {
    const qint64 length = QFileInfo(path).size();
    if (length > MemoryMap::LargestFile)
        return Refuse(ctx, ImageText::TooLarge);
    ctx.app.ProgressCounter = 0;
    ProgressWindow& form1 = ctx.host.Form1();
    form1.SetValue(0);
    form1.SetMaximum(static_cast<int>(length));
    form1.Show();
    ctx.host.Timer5().SetEnabled(true);
    // Decoded apart from the buffer: a file refused here, or a boot image, must leave the image
    // kind and number by which the main window's Program names what it loaded.
    ProgrammerBuffer decoded;
    const FastImage kind = DecodeSRecordFile(ctx, path, decoded);
    FileChoice result = FileChoice::Ignored;
    // Only a main image goes to the scales; a boot image or a failed decode leaves the choice.
    if (kind == FastImage::Main640 || kind == FastImage::Main512) {
        ProgrammerBuffer& buffer = ctx.buffer;
        buffer.HoldFastImage(decoded, kind);
        files.MainImage = buffer.data;
        files.ImageNumber = buffer.ImageNumber;
        files.MainLabel = Label(path);
        files.Paths[0] = path;
        result = FileChoice::Chosen;
        // The buffer no longer holds what the main window loaded: its Program would send the
        // decoded image under the earlier file's name and kind. The main window goes back to
        // having nothing loaded.
        ShowBufferLoaded(ctx.host, false);
        ctx.host.SetCaption(ModelCaption(ctx.app.ModelIndex));
        ctx.app.LoadedPath.clear();
        ctx.app.LoadedPathLower.clear();
    }
    ctx.host.Timer5().SetEnabled(false);
    form1.SetValue(0);
    form1.Hide();
    return result;
}

FileChoice LoadHeaderFile(ImageContext& ctx, int kind, const QString& path, BatchFiles& files) {
    const qint64 length = QFileInfo(path).size();
    if (kind == 2 && length != MemoryMap::SettingFileSize &&
        length != MemoryMap::SettingFileSize + MemoryMap::FileHeaderSize)
        return Refuse(ctx, SpecialFileText::NotMatch);
    if (kind == 3 && length > MemoryMap::LargestFile)
        return Refuse(ctx, ImageText::TooLarge);
    const WholeFile read = ReadWholeFile(path);
    if (!read.Read())
        return Refuse(ctx, read.error);
    const QByteArray& bytes = read.bytes;
    FileHeader header;
    const quint8 code = HeaderCheck(bytes, header);
    if (code != HeaderCode::Valid && code != HeaderCode::None)
        return Refuse(ctx, ImageText::HeadError);
    const bool valid = code == HeaderCode::Valid;
    const int skip = valid ? MemoryMap::FileHeaderSize : 0;
    if (kind == 2) {
        files.ConstStartText =
            valid ? SixHex(header.Start) : SixHex(MemoryMap::SettingDefaultStart);
        files.ConstImage = bytes.mid(skip, MemoryMap::SettingFileSize);
        files.ConstLabel = Label(path);
        files.Paths[1] = path;
    } else {
        files.BitmapStartText =
            valid ? SixHex(header.Start) : SixHex(MemoryMap::BitmapDefaultStart);
        files.BitmapImage = bytes.mid(skip);
        files.BitmapLabel = Label(path);
        files.Paths[2] = path;
    }
    return FileChoice::Chosen;
}

} // namespace

bool StartAllowed(const BatchFiles& files) {
    bool any = false;
    for (int step = 1; step <= 3; ++step) {
        if (!files.KindSelected[step - 1])
            continue;
        any = true;
        if (files.Label(step).isEmpty())
            return false;
    }
    return any;
}

FileChoice LoadSpecialFile(ImageContext& ctx, int kind, const QString& path, BatchFiles& files) {
    if (kind == 1)
        return LoadMain(ctx, path, files);
    return LoadHeaderFile(ctx, kind, path, files);
}

FileChoice ChooseSpecialFile(ImageContext& ctx, int kind, BatchFiles& files) {
    if (kind < 1 || kind > 3)
        return FileChoice::Cancelled;
    if (ctx.app.BusyFlag)
        return FileChoice::Busy;
    const KindDialog& d = kDialogs[kind - 1];
    FileDialogRequest request;
    request.title = QStringLiteral("Open");
    request.filter = QLatin1String(d.filter);
    request.filterIndex = 1;
    request.initialDir = QDir::currentPath();
    request.initialName = QLatin1String(d.pattern);
    request.fileMustExist = true;
    const std::optional<QString> chosen = ctx.services.dialogs.OpenFile(request);
    // A name still ending in the pattern means the dialog was left without a choice.
    if (!chosen || chosen->isEmpty() || chosen->endsWith(QLatin1String(d.pattern)))
        return FileChoice::Cancelled;
    ctx.app.BusyFlag = true;
    const FileChoice result = LoadSpecialFile(ctx, kind, *chosen, files);
    ctx.app.BusyFlag = false;
    return result;
}
