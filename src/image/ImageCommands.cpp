// ImageCommands: the buffer's commands and loaders, on the platform seam and the main window host.
#include "ImageCommands.h"

#include "AddressText.h"
#include "SRecord.h"
#include "core/AppState.h"
#include "core/CommandSwitches.h"
#include "core/MainHost.h"
#include "core/Texts.h"
#include "platform/Platform.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <cerrno>
#include <cstring>

namespace {

void Warn(ImageContext& ctx, const QString& text) {
    ctx.services.dialogs.Message(text, kAppTitle, MsgIcon::Exclamation, MsgButtons::Ok);
}

void Status(ImageContext& ctx, const QString& message) {
    ctx.host.SetStatus(kStatusPrefix + message);
}

int BlocksFor(qint64 length) {
    return static_cast<int>((length + MemoryMap::BlockSize - 1) / MemoryMap::BlockSize);
}

/// Reads the whole file in one allocation of its size; nothing when it cannot be read whole or is
/// larger than any loadable file.
std::optional<QByteArray> ReadWholeFile(const QString& path, qint64 roundUpTo = 1) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    const qint64 size = file.size();
    if (size <= 0 || size > MemoryMap::LargestFile)
        return std::nullopt;
    const qint64 allocated = (size + roundUpTo - 1) / roundUpTo * roundUpTo;
    QByteArray bytes(allocated, '\0');
    if (file.read(bytes.data(), size) != size)
        return std::nullopt;
    bytes.resize(size); // keeps the allocation; the block layout grows back into it
    return bytes;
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

bool HasLoadableExtension(const QString& lower) {
    return lower.endsWith(QLatin1String(".hex")) || lower.endsWith(QLatin1String(".bin")) ||
           lower.endsWith(QLatin1String(".txb"));
}

} // namespace

QString ByteCountText(qint64 count) {
    if (count == 0)
        return {};
    QString digits = QString::number(count);
    for (qsizetype at = digits.size() - 3; at > 0; at -= 3)
        digits.insert(at, QLatin1Char(','));
    return digits;
}

QString OpenedText(qint64 fileLength) {
    return QStringLiteral("File is opened(") + ByteCountText(fileLength) + QStringLiteral("bytes)");
}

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
    if (!HasLoadableExtension(lower)) {
        Warn(ctx, ImageText::OpenError);
        app.BusyFlag = false;
        return false;
    }
    qint64 length = 0;
    {
        QFile file(path);
        errno = 0;
        if (!file.open(QIODevice::ReadOnly)) {
            const bool noHandle = errno == EMFILE || errno == ENFILE;
            Warn(ctx, noHandle ? ImageText::TooManyFiles : ImageText::OpenError);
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
    std::optional<QByteArray> read = ReadWholeFile(path, MemoryMap::BlockSize);
    if (!read)
        return Refuse(ctx, ImageText::OpenError);
    QByteArray bytes = std::move(*read);
    const qint64 fileLength = bytes.size();
    FileHeader header;
    const quint8 code = HeaderCheck(bytes, header);
    if (code == HeaderCode::Inconsistent || code == HeaderCode::TooShort)
        return Refuse(ctx, ImageText::HeadError);

    const int skip = code == HeaderCode::Valid ? MemoryMap::FileHeaderSize : 0;
    const int dataLength = static_cast<int>(fileLength - skip);
    const int blockCount = BlocksFor(dataLength);
    if (skip)
        bytes.remove(0, skip);
    bytes.resize(qsizetype(blockCount) * MemoryMap::BlockSize); // the padding reads as 0
    std::memset(bytes.data() + dataLength, 0, size_t(bytes.size() - dataLength));

    ShowProgress(ctx, blockCount);
    ctx.services.loop.Yield();
    bool sevenBit = true;
    const auto* data = reinterpret_cast<const quint8*>(bytes.constData());
    for (int b = 1; b <= blockCount; ++b) {
        ctx.app.ProgressCounter = b;
        const quint8* block = data + qsizetype(b - 1) * MemoryMap::BlockSize;
        for (int j = 0; j < MemoryMap::BlockSize; ++j)
            if (block[j] > 127)
                sevenBit = false;
        ctx.services.loop.Yield();
    }
    ProgrammerBuffer& buffer = ctx.buffer;
    buffer.data = std::move(bytes);
    buffer.DataLength = dataLength;
    buffer.BlockCount = blockCount;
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
    std::optional<QByteArray> read = ReadWholeFile(path);
    if (!read)
        return Refuse(ctx, ImageText::OpenError);
    QByteArray bytes = std::move(*read);
    const qint64 fileLength = bytes.size();
    ProgrammerBuffer& buffer = ctx.buffer;
    if (checkHeader) {
        FileHeader header;
        const quint8 code = HeaderCheck(bytes, header);
        if (code == HeaderCode::Inconsistent || code == HeaderCode::TooShort)
            return Refuse(ctx, ImageText::HeadError);
        if (code == HeaderCode::Valid)
            bytes.remove(0, MemoryMap::FileHeaderSize);
        buffer.HeaderStart = header.Start;
        buffer.HeaderEnd = header.End;
        buffer.HeaderLength = header.Length;
    }
    buffer.DataLength = static_cast<int>(bytes.size());
    buffer.BlockCount = BlocksFor(buffer.DataLength);
    buffer.data = std::move(bytes);
    ReportOpened(ctx, fileLength);
    return true;
}

FastImage DecodeSRecordFile(ImageContext& ctx, const QString& path) {
    std::optional<QByteArray> text = ReadWholeFile(path);
    if (!text) {
        ctx.host.Form1().Hide();
        Warn(ctx, ImageText::OpenError);
        return FastImage::None;
    }
    // A line takes about a microsecond to decode, less than one pass through the event loop: the
    // decoder yields every few dozen lines, which keeps the window live at a fraction of the cost.
    constexpr int kLinesPerYield = 32;
    int lines = 0;
    const DecodeResult result = DecodeSRecordText(*text, ctx.buffer, [&](int lineLength) {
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
    const FastImage kind = DecodeSRecordFile(ctx, path);
    if (kind == FastImage::None) {
        Status(ctx, QString());
        ctx.host.SetCaption(kAppTitle);
        HideProgress(ctx);
        ctx.app.BusyFlag = false;
        return false;
    }
    ProgrammerBuffer& buffer = ctx.buffer;
    const std::vector<quint8>& image = buffer.FastImageFor(kind);
    buffer.data = QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    buffer.DataLength = static_cast<int>(image.size());
    buffer.BlockCount = BlocksFor(buffer.DataLength);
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
    errno = 0;
    const bool opened = file.open(QIODevice::WriteOnly);
    const bool noHandle = !opened && (errno == EMFILE || errno == ENFILE);
    ctx.host.Timer2().SetEnabled(false);
    Status(ctx, ImageText::Saving);
    const ProgrammerBuffer& buffer = ctx.buffer;
    const qint64 length = qMin<qint64>(buffer.DataLength, buffer.data.size());
    const int blocks = BlocksFor(length);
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
        Warn(ctx, noHandle ? ImageText::TooManyFiles : ImageText::OpenError);
    }
    return ok;
}

QString ShowBufferView(ImageContext& ctx, int /*mode: the word dump is the only one*/) {
    const ProgrammerBuffer& buffer = ctx.buffer;
    AppState& app = ctx.app;
    EventLoop& loop = ctx.services.loop;
    const qint64 chosenLength = app.LoadedPath.isEmpty() ? 0 : QFile(app.LoadedPath).size();
    const int blocks = buffer.BlockCount;
    const int chunks = blocks / 8 + 1;

    Status(ctx, ImageText::Showing);
    ctx.host.Form1().SetCaption(QStringLiteral("0%"));
    ShowProgress(ctx, static_cast<int>(20LL * blocks + 13LL * chunks + chosenLength / 32 + 2));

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
    Status(ctx, OpenedText(chosenLength));
    ctx.host.Timer2().SetEnabled(true);
    return text;
}

bool MotorolaNameTest(QByteArrayView first128) {
    const qsizetype n = qMin<qsizetype>(first128.size(), 128);
    for (qsizetype i = 0; i < n; ++i) {
        if (first128[i] != '\r')
            continue;
        if (i < 10)
            return false;
        char name[4];
        for (int k = 0; k < 4; ++k) {
            const int v = HexPair(first128, i - 10 + 2 * k);
            if (v < 0)
                return false;
            name[k] = char(v);
        }
        if (std::memcmp(name, ".out", 4) == 0)
            return true;
    }
    return false;
}

ProgramProposal ClassifyProgram(const PreparationInput& in) {
    ProgramProposal p;
    p.BufferFormat = in.BufferFormat;
    const QString& path = in.pathLower;
    const int length = in.DataLength;
    const bool hasHeader = in.header.Length != 0;
    auto motorola = [&](ProgramKind kind) {
        p.kind = kind;
        p.BufferFormat = kind == ProgramKind::Motorola ? DataFormat::Motorola : DataFormat::Fast;
        p.FormatText = kind == ProgramKind::Motorola ? QStringLiteral("Motorola Format.")
                                                     : QStringLiteral("Fast Format.");
        p.DeviceStart = QStringLiteral("000000");
        p.DeviceEnd = QStringLiteral("1FFFFF");
        p.BufferEnd = SixHex(length - 1);
        p.editable = false;
    };
    auto raw = [&](ProgramKind kind) {
        p.kind = kind;
        p.editable = true;
        const bool bitmap = kind == ProgramKind::Bitmap;
        p.FormatText = bitmap ? QStringLiteral("Bitmap Format.") : QStringLiteral("Setting File.");
        if (hasHeader) {
            p.DeviceStart = SixHex(in.header.Start);
            p.DeviceEnd = SixHex(in.header.End);
            p.BufferEnd = SixHex(qint64(in.header.Length) - 1);
        } else if (bitmap) {
            p.DeviceStart = SixHex(MemoryMap::BitmapDefaultStart);
            p.DeviceEnd = SixHex(qint64(length) + 0x9FFFF);
            p.BufferEnd = SixHex(qint64(length) - 1);
        } else {
            p.DeviceStart = SixHex(MemoryMap::SettingDefaultStart);
            p.DeviceEnd = SixHex(qint64(length) + 0x8FFFF);
            p.BufferEnd = QStringLiteral("00FFFF");
        }
    };
    if (in.TransportType != Transport::ETHERNET) {
        p.BufferFormat = DataFormat::Binary; // held even when the file is refused below
        if (!in.SevenBitFlag) {
            if (path.endsWith(QLatin1String(".bin")))
                raw(ProgramKind::Bitmap);
            else if (length == MemoryMap::SettingFileSize)
                raw(ProgramKind::Setting);
        } else if (path.endsWith(QLatin1String(".hex")) && MotorolaNameTest(in.first128)) {
            motorola(ProgramKind::Motorola);
        }
        return p;
    }
    const QString ext = path.right(4);
    if (ext == QLatin1String(".hex")) {
        if (in.TransferMode != SendMode::Standard)
            motorola(ProgramKind::Fast);
        else if (MotorolaNameTest(in.first128))
            motorola(ProgramKind::Motorola);
    } else if (ext == QLatin1String(".bin")) {
        raw(ProgramKind::Bitmap);
    } else if (ext == QLatin1String(".txb") && length == MemoryMap::SettingFileSize) {
        raw(ProgramKind::Setting);
    }
    return p;
}

PreparationInput PreparationInputFor(const ImageContext& ctx) {
    const ProgrammerBuffer& buffer = ctx.buffer;
    PreparationInput in;
    in.TransportType = ctx.app.TransportType;
    in.TransferMode = ctx.app.TransferMode;
    in.SevenBitFlag = buffer.SevenBitFlag;
    in.DataLength = buffer.DataLength;
    in.header = FileHeader{buffer.HeaderStart, buffer.HeaderEnd, buffer.HeaderLength};
    in.pathLower = ctx.app.LoadedPathLower;
    in.first128 = QByteArrayView(buffer.data).first(qMin<qsizetype>(128, buffer.data.size()));
    in.BufferFormat = buffer.BufferFormat;
    return in;
}

LoadedFileSummary DescribeLoadedFile(const ImageContext& ctx) {
    const ProgrammerBuffer& buffer = ctx.buffer;
    const QFileInfo file(ctx.app.LoadedPath);
    LoadedFileSummary s;
    s.name = file.fileName();
    s.folder = QDir::toNativeSeparators(file.absolutePath());
    s.size = buffer.DataLength == 1 ? QStringLiteral("1 byte")
                                    : ByteCountText(buffer.DataLength) + QStringLiteral(" bytes");
    const ProgramProposal p = ClassifyProgram(PreparationInputFor(ctx));
    const bool header = buffer.HeaderLength != 0;
    const QString range = p.DeviceStart + QStringLiteral(" to ") + p.DeviceEnd;
    switch (p.kind) {
    case ProgramKind::Bitmap:
        s.kind = header ? QStringLiteral("Bitmap with header") : QStringLiteral("Bitmap");
        s.flash = range + (header ? QStringLiteral(" (from its header)")
                                  : QStringLiteral(" (the usual place for bitmaps)"));
        break;
    case ProgramKind::Setting:
        s.kind =
            header ? QStringLiteral("Setting file with header") : QStringLiteral("Setting file");
        s.flash = range + (header ? QStringLiteral(" (from its header)")
                                  : QStringLiteral(" (the usual place for setting files)"));
        break;
    case ProgramKind::Motorola:
        s.kind = QStringLiteral("S-record program");
        s.flash = QStringLiteral("where its S-records say");
        break;
    case ProgramKind::Fast: {
        const QString image = buffer.FastImageKind == FastImage::Boot ? QStringLiteral("boot")
                              : buffer.FastImageKind == FastImage::Main512
                                  ? QStringLiteral("main (512 KiB)")
                                  : QStringLiteral("main (640 KiB)");
        s.kind =
            QStringLiteral("S-record program, Fast %1 image %2").arg(image).arg(buffer.ImageNumber);
        s.flash = QStringLiteral("the scale places the %1 image itself").arg(image);
        break;
    }
    case ProgramKind::Refused:
        s.kind = QStringLiteral("Not a file the scale takes this way");
        s.flash = QStringLiteral("none: Program will refuse it");
        break;
    }
    return s;
}

void ProgramPreparation(ImageContext& ctx, ProgramDialogView& dialog) {
    if (ctx.app.BusyFlag)
        return;
    MainHost& host = ctx.host;
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), false);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), false);
    host.SetCommandEnabled(QStringLiteral("mnuAbout"), false);
    if (ctx.CloseNetwork)
        ctx.CloseNetwork();
    dialog.PrepareFields();

    const PreparationInput in = PreparationInputFor(ctx);
    const ProgramProposal proposal = ClassifyProgram(in);
    ctx.buffer.BufferFormat = proposal.BufferFormat;
    if (proposal.kind == ProgramKind::Refused) {
        host.SetCommandEnabled(QStringLiteral("ClearBuffer"), true);
        Warn(ctx, ImageText::OpenError);
        return;
    }
    dialog.Fill(proposal);
    host.ShowMainWindow(false);
    dialog.ShowDialog();
}
