// Packages and checks of the serial line: command packages, data packages, CRC-16, frame checksum.
#include "serial/Packages.h"

#include <QtTest>

namespace {
// Copies the package into a QByteArray so that a failed comparison can print both sides as spaced
// hex.
QByteArray Bytes(const CommandPackageBytes& p) {
    return QByteArray(reinterpret_cast<const char*>(p.data()), int(p.size()));
}
} // namespace

class PackagesTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives a command code, two hex address texts and the exact package expected. In
    // every row the byte before the trailing 0x03 is the low byte of the sum of the seven bytes
    // after 0x02. For example, "read the defaults" gives 0x11+0x02+0x06 = 0x19.
    void commandPackages_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("first");
        QTest::addColumn<QString>("second");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addRow("erase") << 255 << ""
                               << "" << QByteArray::fromHex("02FF000000FFFFFFFC03");
        // For code 0, as for code 16 further down, the package carries 000000 and FFFFFF whatever
        // the texts say. The space inside the hex literal is skipped by fromHex.
        QTest::addRow("program text file") << 0 << "0A0000"
                                           << "10" << QByteArray::fromHex("02000000 00FFFFFFFD03");
        QTest::addRow("program at device start")
            << 1 << "A0000"
            << "160000" << QByteArray::fromHex("02010A0000160000 2103");
        QTest::addRow("program, empty texts") << 1 << ""
                                              << "" << QByteArray::fromHex("02010000000000000103");
        QTest::addRow("program, length 0x10000")
            << 1 << "090000"
            << "10000" << QByteArray::fromHex("0201090000010000 0B03");
        // The nine-figure text keeps only its low six figures, 0A0000, and lowercase "abcdef" is
        // accepted.
        QTest::addRow("program, long text keeps its low six figures")
            << 1 << "1230A0000"
            << "abcdef" << QByteArray::fromHex("02010A0000ABCDEF 7203");
        QTest::addRow("read the defaults")
            << 17 << "020000"
            << "060000" << QByteArray::fromHex("02110200000600001903");
        QTest::addRow("code 16") << 16 << "123"
                                 << "456" << QByteArray::fromHex("02100000 00FFFFFF0D03");
        // An unlisted code produces all-zero address bytes rather than a refusal.
        QTest::addRow("unused code") << 9 << "123"
                                     << "456" << QByteArray::fromHex("02090000000000000903");
    }
    void commandPackages() {
        QFETCH(int, code);
        QFETCH(QString, first);
        QFETCH(QString, second);
        QFETCH(QByteArray, bytes);
        const auto p = CommandPackage(code, first, second);
        QVERIFY(p.has_value());
        // Comparing hex texts rather than raw arrays makes a mismatch show which byte differs.
        QCOMPARE(Bytes(*p).toHex(' '), bytes.toHex(' '));
    }

    // Texts must be pure hex: a letter G or a space makes the call return no package. Code 255 is
    // the exception, since it never reads its texts.
    void commandPackageRefusesNonHexAddresses() {
        QVERIFY(!CommandPackage(1, "0A00G0", "10").has_value());
        QVERIFY(!CommandPackage(17, "020000", "06 000").has_value());
        QVERIFY(CommandPackage(255, "zz", "zz").has_value()); // texts ignored
    }

    // The sequence byte is the package number modulo 128. So 128 gives 0, 129 gives 1, and 11264 =
    // 88 × 128 gives 0.
    void sequenceBytes_data() {
        QTest::addColumn<int>("number");
        QTest::addColumn<int>("sequence");
        QTest::addRow("first") << 1 << 1;
        QTest::addRow("127th") << 127 << 127;
        QTest::addRow("128th") << 128 << 0;
        QTest::addRow("129th") << 129 << 1;
        QTest::addRow("last of the largest file") << 11264 << 0;
    }
    void sequenceBytes() {
        QFETCH(int, number);
        QFETCH(int, sequence);
        quint8 data[128] = {};
        const DataPackageBytes p = DataPackage(number, data);
        // Byte 0 is 0x01, and bytes 1 and 2 must both carry the sequence number.
        QCOMPARE(int(p[0]), 0x01);
        QCOMPARE(int(p[1]), sequence);
        QCOMPARE(int(p[2]), sequence);
    }

    void dataPackageCarriesDataAndCrc() {
        quint8 data[128];
        for (int i = 0; i < 128; ++i)
            data[i] = quint8(i);
        const DataPackageBytes p = DataPackage(5, data);
        // The 128 data bytes start at index 3 and are followed by the CRC, high byte first. 0xFF9F
        // here is the same value crcCheckValues expects for this ramp.
        QVERIFY(std::equal(data, data + 128, p.begin() + 3));
        QCOMPARE(int(p[131]), 0xFF);
        QCOMPARE(int(p[132]), 0x9F);
    }

    void crcCheckValues() {
        quint8 zeros[128] = {};
        QCOMPARE(Crc16(zeros, 128), quint16(0x0000));
        quint8 ramp[128];
        for (int i = 0; i < 128; ++i)
            ramp[i] = quint8(i);
        QCOMPARE(Crc16(ramp, 128), quint16(0xFF9F)); // the published table would give 0xE80A
        const quint8 digits[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
        QCOMPARE(Crc16(digits, 9), quint16(0x31C3));
    }

    // The rows pin single entries of the 256-entry table by index.
    void crcTableEntries_data() {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("value");
        QTest::addRow("0") << 0 << 0x0000;
        QTest::addRow("1") << 1 << 0x1021;
        QTest::addRow("2") << 2 << 0x2042;
        QTest::addRow("3") << 3 << 0x3063;
        QTest::addRow("4") << 4 << 0x4084;
        QTest::addRow("5") << 5 << 0x50A5;
        QTest::addRow("255") << 255 << 0x1EF0;
        QTest::addRow("79 differs") << 79 << 0xB928;
        QTest::addRow("108 differs") << 108 << 0xADA2;
        QTest::addRow("109 differs") << 109 << 0xBD08;
        QTest::addRow("160 differs") << 160 << 0xB5E2;
        QTest::addRow("168 differs") << 168 << 0x34EA;
        QTest::addRow("231 differs") << 231 << 0xBDC9;
    }
    void crcTableEntries() {
        QFETCH(int, index);
        QFETCH(int, value);
        // The index is used directly, so rows must stay within 0..255.
        QCOMPARE(int(CrcTable()[index]), value);
    }

    void frameChecks() {
        // The layout is two sequence bytes, 128 data bytes at 2..129 and a checksum at 130. Index
        // 131 is not set and stays zero.
        std::array<quint8, 132> frame{};
        frame[0] = frame[1] = 7;
        for (int i = 2; i <= 129; ++i)
            frame[i] = 0xFF; // 128 * 255 = 32640, modulo 128 is 0
        frame[130] = 0;
        QCOMPARE(int(DataChecksum7(frame.data())), 0);
        // A frame is good only when its sequence bytes agree and byte 130 equals the data sum
        // modulo 128.
        QVERIFY(FrameIsGood(frame));
        frame[2] = 0x01; // sum now 32386, modulo 128 is 2
        QVERIFY(!FrameIsGood(frame));
        // Setting the checksum to the new remainder restores the frame, which shows that only the
        // seven-bit sum was at fault.
        frame[130] = 2;
        QVERIFY(FrameIsGood(frame));
        frame[1] = 8; // sequence bytes disagree
        QVERIFY(!FrameIsGood(frame));
    }
};

// The test runs without a GUI application, since only plain data functions are exercised.
QTEST_GUILESS_MAIN(PackagesTest)
#include "tst_packages.moc"
