// fuzz_header: libFuzzer target for the file header check of bitmap and setting files.
#include "image/FileHeader.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FileHeader header;
    const quint8 code =
        HeaderCheck(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)), header);
    if (code > 3)
        std::abort();
    if (size < 129 && code != HeaderCode::TooShort)
        std::abort();
    if (code == HeaderCode::Valid) {
        // A valid header describes exactly the data behind it.
        if (header.Length <= 0 || qint64(header.Length) + 128 != qint64(size) ||
            qint64(header.End) - header.Start + 1 != header.Length || header.Start < 0)
            std::abort();
    }
    if (code == HeaderCode::None && (header.Start || header.End || header.Length))
        std::abort();
    return 0;
}
