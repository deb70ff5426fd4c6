// fuzz_srecord: libFuzzer target for the S-record line check and the Fast decoder.
#include "image/ProgrammerBuffer.h"
#include "image/SRecord.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static ProgrammerBuffer buffer; // the images live for the run, as in the program
    const QByteArrayView text(reinterpret_cast<const char*>(data), qsizetype(size));
    const bool sound = CheckSRecordLine(text);
    if (sound && (size % 2 != 0 || size < 4))
        std::abort();
    const DecodeResult r = DecodeSRecordText(text, buffer, [](int n) {
        if (n < 0)
            std::abort();
    });
    if (r.error == DecodeError::None && r.kind != buffer.FastImageKind)
        std::abort();
    if (buffer.FastBootImage.size() != 0x10000 || buffer.FastMain512Image.size() != 0x80000 ||
        buffer.FastMain640Image.size() != 0xA0000)
        std::abort();
    return 0;
}
