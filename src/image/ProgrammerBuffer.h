// ProgrammerBuffer: the one in-memory image of the loaded file, and the device memory map.
#pragma once

#include <QByteArray>
#include <QtGlobal>

#include <utility>
#include <vector>

/// Sizes and addresses of the scale's flash and of the files that go into it.
namespace MemoryMap {
constexpr int BlockSize = 128;
constexpr int FileHeaderSize = 128;
constexpr int LargestFile = 0x160000; ///< 1,441,792 bytes
constexpr int DeviceTop = 0x1FFFFF;
constexpr int BitmapDefaultStart = 0x0A0000;
constexpr int SettingDefaultStart = 0x090000;
constexpr int SettingFileSize = 0x10000;
constexpr int FastBootSize = 0x10000;
constexpr int FastMain512Size = 0x80000;
constexpr int FastMain640Size = 0xA0000;
constexpr int FastMainBase = 0x010000; ///< device address of main image index 0

/// The whole blocks that hold `length` bytes: a last, partly filled block counts.
constexpr int BlocksFor(qint64 length) {
    return static_cast<int>((length + BlockSize - 1) / BlockSize);
}
} // namespace MemoryMap

/// What the programmer buffer holds, as the Program command classified it.
enum class DataFormat { None = 0, Motorola = 1, Binary = 2, Fast = 3 };

/// Which Fast image the last S-record decode filled: the boot image or one of the two main images.
enum class FastImage : quint8 { None = 0, Boot = 1, Main512 = 2, Main640 = 3 };

/// The programmer buffer. Under RS232 the data is held in 128-byte blocks numbered from 1 (block
/// b, offset j is data byte (b-1)*128+j; the last block is padded with 0); under ETHERNET it is
/// one flat byte sequence. Both are stored contiguously in `data`, so the block layout is the flat
/// one rounded up to whole blocks.
struct ProgrammerBuffer {
    QByteArray data;
    int DataLength = 0;
    int BlockCount = 0;
    bool SevenBitFlag = false;
    int HeaderStart = 0;
    int HeaderEnd = 0;
    int HeaderLength = 0; ///< 0: no valid header
    /// Fast-mode decode targets, allocated once for the whole run and never reallocated; in a
    /// buffer made without them, by its first Fast decode.
    std::vector<quint8> FastBootImage = std::vector<quint8>(MemoryMap::FastBootSize, 0xFF);
    std::vector<quint8> FastMain512Image = std::vector<quint8>(MemoryMap::FastMain512Size, 0xFF);
    std::vector<quint8> FastMain640Image = std::vector<quint8>(MemoryMap::FastMain640Size, 0xFF);
    FastImage FastImageKind = FastImage::None; ///< None before any name record
    quint8 ImageNumber = 0;
    DataFormat BufferFormat = DataFormat::None;

    ProgrammerBuffer() = default;
    /// A buffer for a run that may never decode a Fast image (a command-line transfer of one
    /// file): 1.2 MB less to fill, unless it does.
    struct WithoutFastImages {};
    explicit ProgrammerBuffer(WithoutFastImages)
        : FastBootImage(), FastMain512Image(), FastMain640Image() {}
    /// Gives the Fast images their size and fill, where the buffer was made without them.
    void AllocateFastImages() {
        if (!FastBootImage.empty())
            return;
        FastBootImage.assign(MemoryMap::FastBootSize, 0xFF);
        FastMain512Image.assign(MemoryMap::FastMain512Size, 0xFF);
        FastMain640Image.assign(MemoryMap::FastMain640Size, 0xFF);
    }

    /// The Fast image of `kind`. Data records that come before any name record go to the
    /// 640 KiB main image, so that one stands for None as well.
    const std::vector<quint8>& FastImageFor(FastImage kind) const {
        switch (kind) {
        case FastImage::Boot:
            return FastBootImage;
        case FastImage::Main512:
            return FastMain512Image;
        case FastImage::None:
        case FastImage::Main640:
            break;
        }
        return FastMain640Image;
    }
    std::vector<quint8>& FastImageFor(FastImage kind) {
        return const_cast<std::vector<quint8>&>(std::as_const(*this).FastImageFor(kind));
    }

    /// Takes `bytes` as the data in the block layout: whole blocks, the last one padded with 0.
    void HoldBlocks(QByteArray bytes) {
        DataLength = static_cast<int>(bytes.size());
        BlockCount = MemoryMap::BlocksFor(DataLength);
        bytes.resize(qsizetype(BlockCount) * MemoryMap::BlockSize, '\0');
        data = std::move(bytes);
    }

    /// Takes the Fast image of `kind` that `decoded` holds (this buffer or a scratch one) as the
    /// data in the flat layout, with that image's kind and number.
    void HoldFastImage(const ProgrammerBuffer& decoded, FastImage kind) {
        const std::vector<quint8>& image = decoded.FastImageFor(kind);
        data = QByteArray(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
        DataLength = static_cast<int>(image.size());
        BlockCount = MemoryMap::BlocksFor(DataLength);
        FastImageKind = kind;
        ImageNumber = decoded.ImageNumber;
    }

    /// Byte at offset `offset` (0..127) of block `block` (from 1); 0 outside the data held.
    quint8 Block(int block, int offset) const {
        const qsizetype i = qsizetype(block - 1) * MemoryMap::BlockSize + offset;
        return i >= 0 && i < data.size() ? static_cast<quint8>(data[i]) : 0;
    }
};
