// decode_bench: decodes an S-record file as the Fast load does and writes the image it chose.
//   decode_bench FILE OUT
// Prints "decode-us: N": reading, decoding and writing, as a running Flashkit spends it. Qt Core
// only, so the process itself starts as lightly as it can.
#include "image/ProgrammerBuffer.h"
#include "image/SRecord.h"
#include "platform/qt/QtEventLoop.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3)
        return 2;
    QtEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly))
        return 2;
    const QByteArray text = file.readAll();
    ProgrammerBuffer buffer;
    int lines = 0;
    // The same pace of yields to the real event loop as the Load command's decode.
    const DecodeResult r = DecodeSRecordText(text, buffer, [&](int) {
        if (++lines % 32 == 0)
            loop.Yield();
    });
    if (r.error != DecodeError::None)
        return 1;
    const std::vector<quint8>& image = buffer.FastImageFor(r.kind);
    QFile out(QString::fromLocal8Bit(argv[2]));
    if (!out.open(QIODevice::WriteOnly))
        return 2;
    out.write(reinterpret_cast<const char*>(image.data()), qsizetype(image.size()));
    out.close();
    QTextStream(stdout) << "decode-us: " << timer.nsecsElapsed() / 1000 << '\n';
    return 0;
}
