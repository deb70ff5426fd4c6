// ImageCommands: the buffer's commands and loaders, on the platform seam and the main window host.
#include "ImageCommands.h"

#include "FileHeader.h"
#include "SRecord.h"
#include "WholeFile.h"
#include "core/AppState.h"
#include "core/CommandSwitches.h"
#include "core/MainHost.h"
#include "core/Texts.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

namespace {

void Status(ImageContext& ctx, const QString& message) {
    ctx.host.SetStatus(kStatusPrefix + message);
}

void ShowProgress(ImageContext& ctx, int maximum) {
    ctx.app.ProgressCounter = 0;
    ProgressWindow& form1 = ctx.host.Form1();
    form1.SetValue(0);
    form1.SetMaximum(maximum);
    form1.Show();
    ctx.services.loop.Yield();
    ctx.host.Timer5().SetEnabled(true);
}

void HideProgress(ImageContext& ctx) {
    ctx.host.Timer5().SetEnabled(false);
    ctx.host.Form1().SetValue(0);
    ctx.host.Form1().Hide();
}

/// Status "File is opened(...)" for `length`, cleared again after three seconds.
void ReportOpened(ImageContext& ctx, qint64 length) {
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, OpenedText(length));
    ctx.host.Timer2().SetEnabled(true);
}

/// A loader's refusal after the title was set: message, status prefix alone, not busy.
bool Refuse(ImageContext& ctx, const QString& text) {
    Warn(ctx, text);
    ctx.app.BusyFlag = false;
    Status(ctx, QString());
    return false;
}

/// The header check of a raw file: a valid header goes from `bytes` to `header`; a broken one is
/// refused (false, after the message).
bool StripHeader(ImageContext& ctx, QByteArray& bytes, FileHeader& header) {
    const quint8 code = HeaderCheck(bytes, header);
    if (code == HeaderCode::Inconsistent || code == HeaderCode::TooShort)
        return Refuse(ctx, ImageText::HeadError);
    if (code == HeaderCode::Valid)
        bytes.remove(0, MemoryMap::FileHeaderSize);
    return true;
}

bool HasLoadableExtension(const QString& lower) {
    return lower.endsWith(QLatin1String(".hex")) || lower.endsWith(QLatin1String(".bin")) ||
           lower.endsWith(QLatin1String(".txb"));
}

} // namespace

void ClearCommand(ImageContext& ctx) {
    if (ctx.app.BusyFlag)
        return;
    ctx.app.FileHandleNumber = 0;
    MainHost& host = ctx.host;
    ShowBufferLoaded(host, false);
    host.SetCaption(ModelCaption(ctx.app.ModelIndex));
    Status(ctx, ImageText::Closed);
    host.Timer2().SetEnabled(true);
}

void LoadCommand(ImageContext& ctx) {
    AppState& app = ctx.app;
    if (app.BusyFlag)
        return;
    FileDialogRequest request;
    request.title = QStringLiteral("Load");
    request.filter = QStringLiteral(
        "hex format (*.hex)|*.hex|bitmap format (*.bin)|*.bin|setting file (*.txb)|*.txb");
    request.filterIndex = 0;
    request.initialName = QStringLiteral("*.hex");
    request.initialDir = QDir::currentPath();
    request.fileMustExist = true;
    request.hideReadOnly = true;
    const std::optional<QString> chosen = ctx.services.dialogs.OpenFile(request);
    ctx.services.loop.Yield();
    if (!chosen || chosen->isEmpty())
        return;
    LoadChosenFile(ctx, *chosen);
}

bool LoadChosenFile(ImageContext& ctx, const QString& path) {
    AppState& app = ctx.app;
    app.BusyFlag = true;
    // Files are opened by the path as chosen (Linux names are case-sensitive); the lower-cased
    // path serves the extension tests and the titles.
    const QString lower = path.toLower();
    // Over RS232 the content decides (any binary file that is not *.bin is a setting file), so a
    // technician's SET65536.DAT loads; over ETHERNET the name the scale gets comes from the
    // extension, and an unknown one has no name to go under.
    if (app.TransportType == Transport::ETHERNET && !HasLoadableExtension(lower)) {
        Warn(ctx, ImageText::OpenError);
        app.BusyFlag = false;
        return false;
    }
    qint64 length = 0;
    {
        QFile file(path);
        const QString failure = OpenFailure(file, QIODevice::ReadOnly);
        if (!failure.isEmpty()) {
            Warn(ctx, failure);
            app.BusyFlag = false;
            return false;
        }
        app.FileHandleNumber = 1;
        length = file.size();
    }
    if (length > MemoryMap::LargestFile) {
        Warn(ctx, ImageText::TooLarge);
        app.BusyFlag = false;
        return false;
    }
    if (length == 0) {
        Warn(ctx, ImageText::Empty);
        app.BusyFlag = false;
        return false;
    }
    app.LoadedPath = path;
    app.LoadedPathLower = lower;
    Status(ctx, ImageText::BeingOpened);
    ctx.host.SetCaption(QStringLiteral("Flashkit  - ") + lower);

    bool loaded = false;
    if (app.TransportType != Transport::ETHERNET) {
        app.TransferMode = SendMode::Standard;
        loaded = LoadFileSerial(ctx, path);
    } else if (lower.endsWith(QLatin1String(".hex"))) {
        app.TransferMode = ctx.AskTransferMode ? ctx.AskTransferMode() : SendMode::Standard;
        loaded = app.TransferMode == SendMode::Fast ? LoadFileFast(ctx, path)
                                                    : LoadFileNetwork(ctx, path, false);
    } else {
        loaded = LoadFileNetwork(ctx, path, true);
    }
    if (!loaded)
        return false;
    MainHost& host = ctx.host;
    ShowBufferLoaded(host, true);
    // Under RS232 the indicator tells whether the serial port is open, which a load leaves as it
    // was; only over the network does a loaded file count as connected.
    if (app.TransportType == Transport::ETHERNET)
        host.ShowConnected(true);
    app.BusyFlag = false;
    return true;
}

bool LoadFileSerial(ImageContext& ctx, const QString& path) {
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, ImageText::Loading);
    // Read straight into an allocation of whole blocks: it becomes the block layout.
    WholeFile read = ReadWholeFile(path, MemoryMap::LargestFile, MemoryMap::BlockSize);
    if (!read.Read())
        return Refuse(ctx, read.error);
    QByteArray bytes = std::move(read.bytes);
    const qint64 fileLength = bytes.size();
    FileHeader header;
    if (!StripHeader(ctx, bytes, header))
        return false;

    const qsizetype dataLength = bytes.size();
    const int blockCount = MemoryMap::BlocksFor(dataLength);
    ShowProgress(ctx, blockCount);
    ctx.services.loop.Yield();
    bool sevenBit = true;
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    for (int b = 1; b <= blockCount; ++b) {
        ctx.app.ProgressCounter = b;
        const qsizetype from = qsizetype(b - 1) * MemoryMap::BlockSize;
        const qsizetype to = qMin<qsizetype>(from + MemoryMap::BlockSize, dataLength);
        for (qsizetype i = from; i < to; ++i) // the padding of the last block is 0
            if (data[i] > 127)
                sevenBit = false;
        ctx.services.loop.Yield();
    }
    ProgrammerBuffer& buffer = ctx.buffer;
    buffer.HoldBlocks(std::move(bytes));
    buffer.SevenBitFlag = sevenBit;
    buffer.HeaderStart = header.Start;
    buffer.HeaderEnd = header.End;
    buffer.HeaderLength = header.Length;

    HideProgress(ctx);
    ctx.services.loop.Yield();
    ReportOpened(ctx, fileLength);
    return true;
}

bool LoadFileNetwork(ImageContext& ctx, const QString& path, bool checkHeader) {
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, ImageText::Loading);
    WholeFile read = ReadWholeFile(path);
    if (!read.Read())
        return Refuse(ctx, read.error);
    QByteArray bytes = std::move(read.bytes);
    const qint64 fileLength = bytes.size();
    ProgrammerBuffer& buffer = ctx.buffer;
    if (checkHeader) {
        FileHeader header;
        if (!StripHeader(ctx, bytes, header))
            return false;
        buffer.HeaderStart = header.Start;
        buffer.HeaderEnd = header.End;
        buffer.HeaderLength = header.Length;
    }
    buffer.DataLength = static_cast<int>(bytes.size());
    buffer.BlockCount = MemoryMap::BlocksFor(buffer.DataLength);
    buffer.data = std::move(bytes);
    ReportOpened(ctx, fileLength);
    return true;
}

FastImage DecodeSRecordFile(ImageContext& ctx, const QString& path, ProgrammerBuffer& into) {
    WholeFile text = ReadWholeFile(path);
    if (text.Read() && text.bytes.isEmpty())
        text.error = ImageText::OpenError; // nothing to decode: refused as unreadable
    if (!text.Read()) {
        ctx.host.Form1().Hide();
        Warn(ctx, text.error);
        return FastImage::None;
    }
    // A line takes about a microsecond to decode, less than one pass through the event loop: the
    // decoder yields every few dozen lines, which keeps the window live at a fraction of the cost.
    constexpr int kLinesPerYield = 32;
    int lines = 0;
    const DecodeResult result = DecodeSRecordText(text.bytes, into, [&](int lineLength) {
        ctx.app.ProgressCounter += lineLength + 2;
        if (++lines % kLinesPerYield == 0)
            ctx.services.loop.Yield();
    });
    if (result.error != DecodeError::None) {
        ctx.host.Form1().Hide();
        const QString message = DecodeErrorText(result.error);
        if (!message.isEmpty())
            Warn(ctx, message);
        return FastImage::None;
    }
    return result.kind;
}

bool LoadFileFast(ImageContext& ctx, const QString& path) {
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, ImageText::Loading);
    const qint64 fileLength = QFile(path).size();
    ShowProgress(ctx, static_cast<int>(fileLength));
    const FastImage kind = DecodeSRecordFile(ctx, path, ctx.buffer);
    if (kind == FastImage::None) {
        Status(ctx, QString());
        ctx.host.SetCaption(kAppTitle);
        HideProgress(ctx);
        ctx.app.BusyFlag = false;
        return false;
    }
    ctx.buffer.HoldFastImage(ctx.buffer, kind);
    HideProgress(ctx);
    ReportOpened(ctx, fileLength);
    return true;
}

void SaveCommand(ImageContext& ctx) {
    if (ctx.app.BusyFlag)
        return;
    FileDialogRequest request;
    request.title = QStringLiteral("Save");
    request.filter = QStringLiteral("hex format (*.hex)|*.hex");
    request.initialName = QStringLiteral("untitled.hex");
    request.overwritePrompt = true;
    request.hideReadOnly = true;
    const std::optional<QString> chosen = ctx.services.dialogs.SaveFile(request);
    ctx.services.loop.Yield();
    if (!chosen || chosen->isEmpty() || chosen->right(12) == QLatin1String("untitled.hex"))
        return;
    ctx.app.FileHandleNumber = 1;
    ctx.app.BusyFlag = true;
    SaveBufferToFile(ctx, *chosen);
    ctx.app.BusyFlag = false;
}

bool SaveBufferToFile(ImageContext& ctx, const QString& path) {
    // The old file gives way only when the new one is complete: a failed write keeps it.
    QSaveFile file(path);
    const QString openFailure = OpenFailure(file, QIODevice::WriteOnly);
    const bool opened = openFailure.isEmpty();
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, ImageText::Saving);
    const ProgrammerBuffer& buffer = ctx.buffer;
    const qint64 length = qMin<qint64>(buffer.DataLength, buffer.data.size());
    const int blocks = MemoryMap::BlocksFor(length);
    ShowProgress(ctx, blocks);
    bool ok = opened;
    for (int b = 1; b <= blocks && ok; ++b) {
        ctx.app.ProgressCounter = b;
        ctx.services.loop.Yield();
        const qint64 from = qint64(b - 1) * MemoryMap::BlockSize;
        const qint64 n = qMin<qint64>(MemoryMap::BlockSize, length - from);
        ok = file.write(buffer.data.constData() + from, n) == n;
    }
    HideProgress(ctx);
    ctx.services.loop.Yield();
    ok = ok && file.commit();
    if (!ok) {
        file.cancelWriting();
        Warn(ctx, opened ? ImageText::OpenError : openFailure);
    }
    return ok;
}

QString BufferDumpText(ImageContext& ctx, int /*mode: the word dump is the only one*/,
                       qint64 fileLength) {
    const ProgrammerBuffer& buffer = ctx.buffer;
    AppState& app = ctx.app;
    EventLoop& loop = ctx.services.loop;
    const int blocks = buffer.BlockCount;
    const int chunks = blocks / 8 + 1;

    Status(ctx, ImageText::Showing);
    ctx.host.Form1().SetCaption(QStringLiteral("0%"));
    ShowProgress(ctx, static_cast<int>(20LL * blocks + 13LL * chunks + fileLength / 32 + 2));

    // First pass: the data as hexadecimal text, a new piece every eighth block so that no string
    // grows with every byte.
    static constexpr char kHex[] = "0123456789ABCDEF";
    const qint64 length = qMin<qint64>(buffer.DataLength, buffer.data.size());
    const auto* data = reinterpret_cast<const quint8*>(buffer.data.constData());
    std::vector<QByteArray> pieces(static_cast<size_t>(chunks));
    for (int b = 1; b <= blocks; ++b) {
        QByteArray& piece = pieces[size_t((b - 1) / 8)];
        const qint64 from = qint64(b - 1) * MemoryMap::BlockSize;
        const qint64 to = qMin<qint64>(from + MemoryMap::BlockSize, length);
        for (qint64 i = from; i < to; ++i) {
            piece.append(kHex[data[i] >> 4]);
            piece.append(kHex[data[i] & 0xF]);
        }
        if (to > from && to == length && (to - from) % 2 != 0)
            piece.append("  "); // whole 16-bit words only
        app.ProgressCounter += 20;
        loop.Yield();
    }
    QByteArray hex;
    hex.reserve(length * 2 + 2);
    for (const QByteArray& piece : pieces) {
        hex.append(piece);
        app.ProgressCounter += 13;
        loop.Yield();
    }

    QString text = QString(25, QLatin1Char(' ')) +
                   QStringLiteral("00     01     02     03     04     05     06     07     08     "
                                  "09     0A     0B     0C     0D     0E     0F  ") +
                   QStringLiteral("\r\n ") + QString(92, QLatin1Char('_'));
    const qsizetype rows = (hex.size() + 63) / 64;
    text.reserve(text.size() + rows * (16 + 16 * 5));
    for (qsizetype r = 0; r < rows; ++r) {
        app.ProgressCounter = static_cast<int>(20LL * blocks + 13LL * (blocks / 8) + r);
        text += QStringLiteral("\r\n ") +
                (QStringLiteral("000000000") + QString::number(r, 16).toUpper()).right(9) +
                QStringLiteral("0 | ");
        const qsizetype end = qMin<qsizetype>((r + 1) * 64, hex.size());
        for (qsizetype at = r * 64; at < end; at += 4) {
            text += QLatin1String(hex.constData() + at, 4);
            text += QLatin1Char(' ');
        }
        loop.Yield();
    }

    HideProgress(ctx);
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, OpenedText(fileLength));
    ctx.host.Timer2().SetEnabled(true);
    return text;
}
