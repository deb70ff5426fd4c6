// S-record cross-check: files written by Debian's srec_cat decode to exactly the bytes that
// objcopy makes of the same records.
#include "SRecords.h"
#include "image/ProgrammerBuffer.h"
#include "image/SRecord.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// One block of data: where srec_cat places it (through -offset) and how many bytes it has.
struct Range {
    int address;
    int length;
};

// Returns the program's standard output; a failure to finish within 60 s, an abnormal end or a
// nonzero exit code only logs a warning with its standard error, so the test's own checks on the
// output decide the outcome.
QByteArray Run(const QString& program, const QStringList& args) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForFinished(60000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
    return p.readAllStandardOutput();
}

// The whole file, or an empty array when it cannot be opened, which the callers' isEmpty and
// startsWith checks then catch.
QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// A custom type must be declared to the meta-type system before QTest::addColumn and QFETCH can
// carry it.
Q_DECLARE_METATYPE(QList<Range>)

class SRecordCrossCheckTest : public QObject {
    Q_OBJECT
private slots:
    // Skips every row of the test case when either tool is missing from the search path.
    void initTestCase() {
        if (QStandardPaths::findExecutable("srec_cat").isEmpty() ||
            QStandardPaths::findExecutable("objcopy").isEmpty())
            QSKIP("srec_cat (srecord) and objcopy (binutils) are needed: scripts/deps test");
    }

    // Each row gives the name for the fixture's name record, the blocks in ascending address
    // order, srec_cat's data bytes per record line (-obs) and whether the text is given with CR LF
    // line ends.
    void sameBytesAsObjcopy_data() {
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<QList<Range>>("ranges");
        QTest::addColumn<int>("blockSize");
        QTest::addColumn<bool>("crlf");
        QTest::addRow("640 KiB image, whole, 32 bytes a line")
            << QByteArray("tx300_3_m") << QList<Range>{{0x010000, 0xA0000}} << 32 << false;
        QTest::addRow("640 KiB image, three pieces, CR LF")
            << QByteArray("tx300_5_m")
            << QList<Range>{{0x010000, 4000}, {0x040123, 777}, {0x0AFF00, 256}} << 32 << true;
        QTest::addRow("512 KiB image, long lines")
            << QByteArray("tx300_0_m") << QList<Range>{{0x010003, 70000}, {0x08FFF0, 16}} << 250
            << false;
        QTest::addRow("boot image, short lines")
            << QByteArray("tx300_1_b") << QList<Range>{{0x000000, 0x8000}, {0x00FFFF, 1}} << 7
            << false;
    }
    void sameBytesAsObjcopy() {
        QFETCH(QByteArray, name);
        QFETCH(QList<Range>, ranges);
        QFETCH(int, blockSize);
        QFETCH(bool, crlf);
        QTemporaryDir dir;
        QStringList args;
        // A fixed seed gives the same data on every run, so a failing row can be reproduced.
        QRandomGenerator random(42);
        for (int i = 0; i < ranges.size(); ++i) {
            QByteArray bytes(ranges[i].length, '\0');
            for (char& c : bytes)
                c = char(random.bounded(256));
            bytes[0] = '\xFF'; // 0xFF in the data is a byte like any other
            const QString path = dir.filePath(QStringLiteral("part%1.bin").arg(i));
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(bytes);
            f.close();
            // Each block becomes a raw binary input that srec_cat shifts to its address.
            args << path << "-binary"
                 << "-offset" << QString::number(ranges[i].address);
        }
        const QString srec = dir.filePath("image.srec");
        // Three-byte addresses give S2 data records and an S8 end record (checked just below); no
        // header record is written, since the fixture's name record goes in front instead.
        args << "-execution-start-address=0x10000"
             << "-o" << srec << "-address-length=3" << QStringLiteral("-obs=%1").arg(blockSize)
             << "-disable=header";
        Run("srec_cat", args);
        const QByteArray records = ReadFile(srec);
        QVERIFY(records.startsWith("S2"));
        QVERIFY(records.contains("\nS8"));

        const QString bin = dir.filePath("objcopy.bin");
        // objcopy turns the same records into a flat binary from the lowest to the highest
        // address, with 0xFF in the gaps between blocks; that is the reference.
        Run("objcopy", {"-I", "srec", "-O", "binary", "--gap-fill", "0xFF", srec, bin});
        const QByteArray expected = ReadFile(bin);
        QVERIFY(!expected.isEmpty());

        // With crlf, every LF becomes CR LF, so both line-end styles must decode to the same
        // bytes.
        QByteArray text = Fixture::NameRecord(name) + "\n" + records;
        if (crlf)
            text.replace("\n", "\r\n");
        ProgrammerBuffer buffer;
        // With the image zeroed first, every 0xFF found afterwards must have been written by the
        // decoder, not left over from the buffer's initial contents.
        std::fill(buffer.FastMain640Image.begin(), buffer.FastMain640Image.end(), 0x00); // stale
        const DecodeResult r = DecodeSRecordText(text, buffer);
        QCOMPARE(r.error, DecodeError::None);
        const std::vector<quint8>& image = buffer.FastImageFor(r.kind);
        // objcopy's file starts at the lowest address and ends at the highest.
        const int base = r.kind == FastImage::Boot ? 0 : MemoryMap::FastMainBase;
        // The lowest address relative to the image's base is where objcopy's file begins; the rows
        // list their blocks in ascending order, so the first block has it.
        const int first = ranges.first().address - base;
        // The comparison covers expected.size() bytes from that offset, the span from the first
        // block's start to the last block's end.
        const QByteArray decoded(reinterpret_cast<const char*>(image.data()) + first,
                                 expected.size());
        QCOMPARE(decoded.size(), expected.size());
        QVERIFY2(decoded == expected, "the decoded image differs from objcopy's");
        // Outside the records the image is erased flash.
        for (int i = 0; i < first; ++i)
            QCOMPARE(image[size_t(i)], quint8(0xFF));
        // After the last block, every byte up to the end of the image must also be 0xFF.
        for (size_t i = size_t(first) + size_t(expected.size()); i < image.size(); ++i)
            QCOMPARE(image[i], quint8(0xFF));
    }
};

QTEST_GUILESS_MAIN(SRecordCrossCheckTest)
#include "tst_srec_crosscheck.moc"
