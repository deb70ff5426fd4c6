// ProgramPreparation: the classification of the loaded data, the program dialog's proposal and
// the description of the loaded file.
#include "ProgramPreparation.h"

#include "AddressText.h"
#include "SRecord.h"
#include "core/MainHost.h"

#include <QDir>
#include <QFileInfo>

#include <cstring>

// Walks the first 128 bytes for carriage returns and, at each one, decodes the four hexadecimal
// pairs that start ten characters back, leaving the last pair before it as the checksum: a '\r' at
// 30 decodes pairs at 20, 22, 24 and 26 and skips 28 to 29. A line whose name is not ".out" moves
// the scan on to the next '\r'.
bool MotorolaNameTest(QByteArrayView first128) {
    const qsizetype n = qMin<qsizetype>(first128.size(), 128);
    for (qsizetype i = 0; i < n; ++i) {
        if (first128[i] != '\r')
            continue;
        // Fewer than ten bytes before a '\r' ends the whole test as false instead of moving on to
        // a later line; so does any pair HexPair rejects.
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

// The proposal starts as a refusal that carries the incoming BufferFormat; the two lambdas below
// turn it into a Motorola/Fast proposal or a raw one, and leaving both uncalled is how a file is
// refused.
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
        // The buffer ends at its last data offset, so 65,536 bytes give 65,535.
        p.BufferEnd = SixHex(length - 1);
        p.editable = false;
    };
    auto raw = [&](ProgramKind kind) {
        p.kind = kind;
        p.editable = true;
        const bool bitmap = kind == ProgramKind::Bitmap;
        p.FormatText = bitmap ? QStringLiteral("Bitmap Format.") : QStringLiteral("Setting File.");
        if (hasHeader) {
            // A valid header overrides the default places: its start, end and length go to the
            // fields as they are.
            p.DeviceStart = SixHex(in.header.Start);
            p.DeviceEnd = SixHex(in.header.End);
            p.BufferEnd = SixHex(qint64(in.header.Length) - 1);
        } else if (bitmap) {
            p.DeviceStart = SixHex(MemoryMap::BitmapDefaultStart);
            // Without a header a bitmap runs from 0x0A0000 to 0x0A0000 + length - 1: 0x1000 bytes
            // end at 0x0A0FFF.
            p.DeviceEnd = SixHex(qint64(length) + 0x9FFFF);
            p.BufferEnd = SixHex(qint64(length) - 1);
        } else {
            p.DeviceStart = SixHex(MemoryMap::SettingDefaultStart);
            // Only a 0x10000-byte file reaches this branch, so it ends at 0x09FFFF and its buffer
            // end is always 00FFFF.
            p.DeviceEnd = SixHex(qint64(length) + 0x8FFFF);
            p.BufferEnd = QStringLiteral("00FFFF");
        }
    };
    // Over RS232 the data's bit width picks the test: 8-bit data is a .bin bitmap or, whatever its
    // extension, a 64 KiB setting file; 7-bit data must be a .hex with the name record. Fast is
    // never proposed here.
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
    // The last four characters alone decide, so ".hex" must be the whole extension.
    const QString ext = path.right(4);
    if (ext == QLatin1String(".hex")) {
        // Any transfer mode other than Standard takes a .hex as Fast without looking for the name
        // record.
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
    // The view points into buffer.data, so the input is valid only until the buffer is loaded or
    // cleared again.
    in.first128 = QByteArrayView(buffer.data).first(qMin<qsizetype>(128, buffer.data.size()));
    in.BufferFormat = buffer.BufferFormat;
    return in;
}

// Runs the same classification as the Program command but keeps its result, so the buffer's
// BufferFormat is left as it is.
LoadedFileSummary DescribeLoadedFile(const ImageContext& ctx) {
    const ProgrammerBuffer& buffer = ctx.buffer;
    const QFileInfo file(ctx.app.LoadedPath);
    LoadedFileSummary s;
    s.name = file.fileName();
    s.folder = QDir::toNativeSeparators(file.absolutePath());
    // One byte is singular; 65,536 bytes read "65,536 bytes".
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
        // A FastImageKind of None is labelled as the 640 KiB main image, the image FastImageFor
        // also uses for None.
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
    // While a transfer is busy nothing is disabled or shown.
    if (ctx.app.BusyFlag)
        return;
    MainHost& host = ctx.host;
    host.SetCommandEnabled(QStringLiteral("SendHexFile"), false);
    host.SetCommandEnabled(QStringLiteral("ClearBuffer"), false);
    host.SetCommandEnabled(QStringLiteral("mnuAbout"), false);
    // The network channels are closed before the dialog loads its fields.
    if (ctx.CloseNetwork)
        ctx.CloseNetwork();
    dialog.PrepareFields();

    const PreparationInput in = PreparationInputFor(ctx);
    const ProgramProposal proposal = ClassifyProgram(in);
    // The classified format is stored even for a refusal, so a refused RS232 file still leaves
    // Binary in the buffer.
    ctx.buffer.BufferFormat = proposal.BufferFormat;
    if (proposal.kind == ProgramKind::Refused) {
        // Only ClearBuffer is enabled again on a refusal; SendHexFile and mnuAbout stay as
        // disabled above.
        host.SetCommandEnabled(QStringLiteral("ClearBuffer"), true);
        Warn(ctx, ImageText::OpenError);
        return;
    }
    dialog.Fill(proposal);
    // The main window is hidden before the dialog appears, so only the dialog is on screen during
    // programming.
    host.ShowMainWindow(false);
    dialog.ShowDialog();
}
