// Image formats: file header check, S-record line check, Fast decoder, address and count texts,
// the Program preparation's classification, the buffer's layouts and the whole-file read.
#include "SRecords.h"
#include "image/AddressText.h"
#include "image/FileHeader.h"
#include "image/ImageCommands.h"
#include "image/ProgramPreparation.h"
#include "image/SRecord.h"
#include "image/WholeFile.h"

#include <QSaveFile>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <vector>

using namespace Fixture;

namespace {

/// The Fast images as the run holds them: one buffer shared by the decodes of a test.
ProgrammerBuffer& Buffer() {
    // Function-local static built on first call and kept for the whole run, so every row that uses
    // it sees what earlier rows left behind. Each test that takes it first resets exactly the
    // fields it later checks.
    static ProgrammerBuffer buffer;
    return buffer;
}

/// Every file handle the process may have is taken for the time of a scope: a low soft limit,
/// filled up with duplicates of stderr.
class AllHandlesTaken {
public:
    // Saves the current limit, then lowers the soft limit to at most 64 so the dup loop ends
    // quickly. The loop duplicates stderr until dup fails once no descriptor is free, keeping each
    // new descriptor. With a soft limit of 1024, for example, the limit becomes 64 and every free
    // descriptor below 64 ends up in m_taken.
    AllHandlesTaken() {
        getrlimit(RLIMIT_NOFILE, &m_saved);
        rlimit low = m_saved;
        low.rlim_cur = std::min<rlim_t>(m_saved.rlim_cur, 64);
        setrlimit(RLIMIT_NOFILE, &low);
        for (int fd = dup(STDERR_FILENO); fd >= 0; fd = dup(STDERR_FILENO))
            m_taken.push_back(fd);
    }
    // Closes every descriptor the constructor took and then puts back the saved limit, so the rest
    // of the run gets its handles back.
    ~AllHandlesTaken() {
        for (int fd : m_taken)
            close(fd);
        setrlimit(RLIMIT_NOFILE, &m_saved);
    }
    // Copying is removed because a copy would close the same descriptors twice and restore the
    // limit twice.
    AllHandlesTaken(const AllHandlesTaken&) = delete;
    AllHandlesTaken& operator=(const AllHandlesTaken&) = delete;

private:
    // Limit read by the constructor and written back by the destructor.
    rlimit m_saved{};
    std::vector<int> m_taken;
};

// Appends the terminator after every line, the last included. For example, Lines({"a","b"}) gives
// "a\r\nb\r\n", and an empty list gives an empty array.
QByteArray Lines(const QList<QByteArray>& lines, const QByteArray& end = "\r\n") {
    QByteArray text;
    for (const QByteArray& l : lines)
        text += l + end;
    return text;
}

} // namespace

// Registers the enums with the meta-type system so they can serve as QTest columns and be read
// back with QFETCH and QTEST.
Q_DECLARE_METATYPE(DecodeError)
Q_DECLARE_METATYPE(ReadBound)
Q_DECLARE_METATYPE(ReadBoundFault)

class ImageFormatsTest : public QObject {
    Q_OBJECT
private slots:
    // code is the int value HeaderCheck returns. start, end and length are the header fields the
    // buffer must hold afterwards. In these rows 3 means too short to carry data, 1 means the tag
    // does not match and 2 means the fields disagree with the data. The fields are zero for codes
    // 3 and 1 and are stored as read for codes 2 and 0.
    void headerCheck_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("end");
        QTest::addColumn<int>("length");
        QTest::addRow("empty file") << QByteArray() << 3 << 0 << 0 << 0;
        // A full 128-byte header with nothing after it counts like an empty file: code 3 and
        // zeroed fields, not the 0x90000 values it holds.
        QTest::addRow("128 bytes, a whole header of length 0")
            << Header(0x90000, 0x90000, 0) << 3 << 0 << 0 << 0;
        // 128 header bytes plus 1 data byte. The range 0x90000..0x90000 covers one byte, which
        // matches both the length 1 and the one byte present, so the file is accepted.
        QTest::addRow("129 bytes, one data byte")
            << Header(0x90000, 0x90000, 1) + "A" << 0 << 0x90000 << 0x90000 << 1;
        // The range still covers one byte and one byte follows, but the length says 2. The check
        // refuses with code 2 and keeps the fields it read.
        QTest::addRow("length disagrees with the range")
            << Header(0x90000, 0x90000, 2) + "A" << 2 << 0x90000 << 0x90000 << 2;
        // start lies one above end, so the range is empty while one data byte follows.
        QTest::addRow("start after end, length 0")
            << Header(0x90001, 0x90000, 0) + "A" << 2 << 0x90001 << 0x90000 << 0;
        // The fields agree with each other, but 2 data bytes follow where the header declares 1.
        QTest::addRow("file longer than the header says")
            << Header(0x90000, 0x90000, 1) + "AB" << 2 << 0x90000 << 0x90000 << 1;
        // Fields with the top bit set are refused. The int columns carry the same 32-bit pattern
        // as the expected field values.
        QTest::addRow("field of 0x80000000 or more")
            << Header(0x80000000u, 0x80000000u, 1) + "A" << 2 << int(0x80000000u)
            << int(0x80000000u) << 1;
        // 0x7FFFFFFF, the largest positive int, is still accepted as a one-byte range.
        QTest::addRow("range wrapping past 0x7FFFFFFF")
            << Header(0x7FFFFFFF, 0x7FFFFFFF, 1) + "A" << 0 << 0x7FFFFFFF << 0x7FFFFFFF << 1;
        QByteArray tag31 = Header(0x90000, 0x90000, 1) + "A";
        // Index 31 is the last byte of the first 32, so the tag comparison must cover all 32
        // bytes. A refused tag leaves every field at zero.
        tag31[31] = 'g';
        QTest::addRow("tag differs in its 32nd byte") << tag31 << 1 << 0 << 0 << 0;
        // 129 bytes of plain data with no header tag give code 1, not code 3.
        QTest::addRow("no header, 129 bytes") << Bytes(129) << 1 << 0 << 0 << 0;
        // 128 + 0x10000 = 65,664 bytes. The range 0x90000..0x9FFFF spans 0x10000 bytes, equal to
        // the declared length and to the data present.
        QTest::addRow("setting file of 65,664 bytes")
            << Header(0x90000, 0x9FFFF, 0x10000) + Bytes(0x10000) << 0 << 0x90000 << 0x9FFFF
            << 0x10000;
    }
    // Uses the shared buffer, so values from an earlier row would survive into this one unless
    // HeaderCheck writes every field.
    void headerCheck() {
        QFETCH(QByteArray, file);
        QFETCH(int, code);
        ProgrammerBuffer& buffer = Buffer();
        buffer.HeaderStart = buffer.HeaderEnd = buffer.HeaderLength = 77; // reset by every check
        QCOMPARE(int(HeaderCheck(file, buffer)), code);
        QTEST(buffer.HeaderStart, "start");
        QTEST(buffer.HeaderEnd, "end");
        QTEST(buffer.HeaderLength, "length");
    }

    // These rows show CheckSRecordLine judges the hexadecimal pairs, the count and the checksum.
    // It does not judge the leading letter or the type character.
    void checkSRecordLine_data() {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("sound");
        const QByteArray s2 = S2(0x010000, "\x01\x02\x03");
        QTest::addRow("S2 record") << s2 << true;
        QTest::addRow("name record") << NameRecord("tx300_3_m") << true;
        // A standard S9 line: count 03 plus address 0000 sums to 0x03, and its ones' complement is
        // the checksum 0xFC.
        QTest::addRow("S9 record") << QByteArray("S9030000FC") << true;
        // Lower-casing also turns the leading S into s. The replace restores only that letter,
        // because hexadecimal figures never contain an s.
        QTest::addRow("lower-case hexadecimal") << s2.toLower().replace('s', 'S') << true;
        QTest::addRow("lower-case s passes") << QByteArray("s") + s2.mid(1) << true;
        QTest::addRow("type is not examined") << QByteArray("XY") + s2.mid(2) << true;
        // One extra figure makes the length odd, so the last pair is incomplete.
        QTest::addRow("odd length") << s2 + "0" << false;
        // The real count is 07: three address bytes, three data bytes and the checksum. Writing 08
        // in its place claims one pair more than follows. mid(4) drops the old "S2" and the old
        // count.
        QTest::addRow("count says one byte more") << QByteArray("S2") + "08" + s2.mid(4) << false;
        // Drops the last data pair but keeps the checksum pair, so one pair fewer follows than the
        // count promises.
        QTest::addRow("one pair missing") << s2.left(s2.size() - 4) + s2.right(2) << false;
        QByteArray badSum = s2;
        // Always changes the last checksum figure: a '0' becomes '1', and anything else becomes
        // '0'.
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        QTest::addRow("checksum off by one") << badSum << false;
        QByteArray nonHex = s2;
        // "S2", the count and the six address figures take indices 0 to 9. Index 12 therefore
        // falls in the second data pair.
        nonHex[12] = 'G';
        QTest::addRow("non-hexadecimal data pair") << nonHex << false;
        QTest::addRow("non-hexadecimal count") << QByteArray("S2ZZ") + s2.mid(4) << false;
        QByteArray sumNonHex = s2;
        // size()-2 is the first figure of the checksum pair.
        sumNonHex[sumNonHex.size() - 2] = 'x';
        QTest::addRow("non-hexadecimal checksum") << sumNonHex << false;
        QTest::addRow("empty") << QByteArray() << false;
        QTest::addRow("only S and type") << QByteArray("S2") << false;
        // A count of 00 leaves no room for the checksum pair the count must include.
        QTest::addRow("count 0 without checksum") << QByteArray("S000") << false;
        // A count of 01 covers only the checksum, and 0xFE is the ones' complement of 0x01, so the
        // line passes.
        QTest::addRow("count 1, checksum only") << QByteArray("S001FE") << true;
    }
    void checkSRecordLine() {
        QFETCH(QByteArray, line);
        QTEST(CheckSRecordLine(line), "sound");
    }

    // kind is the expected FastImage as an int, and error is the expected DecodeError. In these
    // rows the figure in the name picks the image size: 0, 1 and 2 give the 512 KiB image and 3
    // gives the 640 KiB one. The trailing _b picks the boot image.
    void decode_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<int>("kind");
        QTest::addColumn<DecodeError>("error");
        QTest::addColumn<int>("image"); // 1 boot, 2 main 512, 3 main 640: where to look
        QTest::addColumn<int>("index"); // a byte of that image
        QTest::addColumn<int>("value"); // what it holds afterwards
        const QByteArray m3 = NameRecord("tx300_3_m");
        const QByteArray m2 = NameRecord("tx300_2_m");
        const QByteArray b1 = NameRecord("tx300_1_b");
        // Main images are indexed from address 0x010000, so the second byte, at 0x010001, lands at
        // index 1.
        QTest::addRow("tx300_3_m: 640 KiB image, address 0x010000 at index 0")
            << Lines({m3, S2(0x010000, "\x5A\x5B")}) << 3 << DecodeError::None << 3 << 1 << 0x5B;
        // 0x08FFFF - 0x010000 = 0x7FFFF, the last index of the 0x80000-byte image.
        QTest::addRow("tx300_2_m: 512 KiB image")
            << Lines({m2, S2(0x08FFFF, "\x11")}) << 2 << DecodeError::None << 2 << 0x7FFFF << 0x11;
        // The boot image is indexed by the address itself. 0xFFFF is its last byte.
        QTest::addRow("tx300_1_b: boot image at the address itself")
            << Lines({b1, S2(0x00FFFF, "\x22")}) << 1 << DecodeError::None << 1 << 0xFFFF << 0x22;
        QTest::addRow("upper-case name") << Lines({NameRecord("TX300_0_M"), S2(0x010000, "\x33")})
                                         << 2 << DecodeError::None << 2 << 0 << 0x33;
        // A wrong prefix or a wrong final letter is refused with BadName, and no image is written.
        QTest::addRow("tx301_1_b: File name error.")
            << Lines({NameRecord("tx301_1_b")}) << 0 << DecodeError::BadName << 1 << 0 << 0xFF;
        QTest::addRow("tx300_1_x: File name error.")
            << Lines({NameRecord("tx300_1_x")}) << 0 << DecodeError::BadName << 1 << 0 << 0xFF;
        // Silent errors carry no message text, as decodeErrorTexts shows.
        QTest::addRow("image figure not decimal")
            << Lines({NameRecord("tx300_x_m")}) << 0 << DecodeError::Silent << 1 << 0 << 0xFF;
        QTest::addRow("name record too short")
            << Lines({Record('0', "tx300")}) << 0 << DecodeError::Silent << 1 << 0 << 0xFF;
        // The boot window ends at 0xFFFF, so a record at 0x010000 falls outside it.
        QTest::addRow("boot file, address 0x010000 outside its window")
            << Lines({b1, S2(0x010000, "\x01")}) << 0 << DecodeError::Silent << 1 << 0 << 0xFF;
        // Bytes land one at a time until the window ends. 0xFFFE and 0xFFFF receive 0x01 and 0x02
        // before the third byte, at 0x10000, stops the decode.
        QTest::addRow("boot file, record running past its end")
            << Lines({b1, S2(0x00FFFE, "\x01\x02\x03")}) << 0 << DecodeError::Silent << 1 << 0xFFFF
            << 0x02;
        QTest::addRow("main file, address below 0x010000")
            << Lines({m3, S2(0x00FFFF, "\x01")}) << 0 << DecodeError::Silent << 3 << 0 << 0xFF;
        // 0x090000 - 0x010000 = 0x80000, one past the last index of the 512 KiB image. Index
        // 0x7FFFF stays 0xFF.
        QTest::addRow("512 KiB file, address above its window")
            << Lines({m2, S2(0x090000, "\x01")}) << 0 << DecodeError::Silent << 2 << 0x7FFFF
            << 0xFF;
        // Three address bytes, 251 data bytes and the checksum make 255, the largest one-byte
        // count. 0xFFFFFF lies far above the 640 KiB window, which ends at 0x010000 + 0x9FFFF, so
        // even index 0x9FFFF stays untouched.
        QTest::addRow("record of 251 data bytes at the top address")
            << Lines({m3, S2(0xFFFFFF, QByteArray(251, '\x01'))}) << 0 << DecodeError::Silent << 3
            << 0x9FFFF << 0xFF;
        // Writing a byte a second time is refused, and the first value stays in place.
        QTest::addRow("two records, different values on one byte")
            << Lines({m3, S2(0x010010, "\x01"), S2(0x010010, "\x02")}) << 0
            << DecodeError::Overwrite << 3 << 0x10 << 0x01;
        // The value is not compared: even a repeat of the same value counts as an overwrite.
        QTest::addRow("two records, equal values on one byte")
            << Lines({m3, S2(0x010010, "\x01"), S2(0x010010, "\x01")}) << 0
            << DecodeError::Overwrite << 3 << 0x10 << 0x01;
        // A byte still holding 0xFF may be written again. The first record writes 0xFF at index
        // 0x10, and the second rewrites it and adds 0x07 at 0x11 without an error.
        QTest::addRow("two records writing 0xFF on one byte")
            << Lines({m3, S2(0x010010, "\xFF"), S2(0x010010, "\xFF\x07")}) << 3 << DecodeError::None
            << 3 << 0x11 << 0x07;
        // The S8 line checks out: 04 + 01 + 00 + 00 = 0x05, whose complement is 0xFA. Only the S2
        // record reaches the image.
        QTest::addRow("S8, S9, S1, S5 are skipped")
            << Lines({m3, QByteArray("S804010000FA"), QByteArray("S9030000FC"),
                      Record('1', "\x00\x10\x44"), Record('5', "\x00\x01"), S2(0x010000, "\x44")})
            << 3 << DecodeError::None << 3 << 0 << 0x44;
        // Nothing after the empty line is read. The second record never lands, so index 1 keeps
        // 0xFF, and the garbage line raises no error.
        QTest::addRow("an empty line ends the decode")
            << Lines({m3, S2(0x010000, "\x01"), "", S2(0x010001, "\x02"), "garbage"}) << 3
            << DecodeError::None << 3 << 1 << 0xFF;
        QTest::addRow("LF line ends") << Lines({m3, S2(0x010000, "\x09\x08")}, "\n") << 3
                                      << DecodeError::None << 3 << 1 << 0x08;
        QTest::addRow("CR line ends") << Lines({m3, S2(0x010000, "\x09\x08")}, "\r") << 3
                                      << DecodeError::None << 3 << 1 << 0x08;
        QTest::addRow("no line end after the last record")
            << m3 + "\n" + S2(0x010000, "\x09\x08") << 3 << DecodeError::None << 3 << 1 << 0x08;
        QByteArray badSum = S2(0x010000, "\x01");
        badSum[badSum.size() - 1] = badSum.endsWith('0') ? '1' : '0';
        // A line that fails the line check gives LineCheck, and the bad record writes nothing.
        QTest::addRow("bad checksum: Motorola decode error.")
            << Lines({m3, badSum}) << 0 << DecodeError::LineCheck << 3 << 0 << 0xFF;
        // CheckSRecordLine accepts a lower-case s, but the decoder refuses it as NotSRecord, so
        // the leading letter is judged in decoding itself.
        QTest::addRow("lower-case s: File error.")
            << Lines({m3, "s" + S2(0x010000, "\x01").mid(1)}) << 0 << DecodeError::NotSRecord << 3
            << 0 << 0xFF;
        // A count too small to hold the three-byte address fails as a line error.
        QTest::addRow("S2 record too short for its address")
            << Lines({m3, Record('2', "\x01")}) << 0 << DecodeError::LineCheck << 3 << 0 << 0xFF;
    }
    // Only the image the row names is inspected. The callback merely counts its calls, and the
    // argument it receives is ignored.
    void decode() {
        QFETCH(QByteArray, text);
        QFETCH(int, image);
        QFETCH(int, index);
        ProgrammerBuffer& buffer = Buffer();
        // Every row starts from images holding stale data, as a run does.
        std::fill(buffer.FastBootImage.begin(), buffer.FastBootImage.end(), 0xFF);
        std::fill(buffer.FastMain512Image.begin(), buffer.FastMain512Image.end(), 0xFF);
        std::fill(buffer.FastMain640Image.begin(), buffer.FastMain640Image.end(), 0xFF);
        // Clears the image choice a previous row's name record left in the shared buffer.
        buffer.FastImageKind = FastImage::None;
        int lines = 0;
        // The test requires at least one callback call per row, including rows that stop at the
        // first line.
        const DecodeResult r = DecodeSRecordText(text, buffer, [&](int) { ++lines; });
        QTEST(int(r.kind), "kind");
        QTEST(r.error, "error");
        QVERIFY(lines > 0);
        const std::vector<quint8>& img = image == 1   ? buffer.FastBootImage
                                         : image == 2 ? buffer.FastMain512Image
                                                      : buffer.FastMain640Image;
        QTEST(int(img[size_t(index)]), "value");
    }

    // LineCheck and Overwrite share one message. Silent has none, so callers can tell when nothing
    // is to be shown.
    void decodeErrorTexts() {
        QCOMPARE(DecodeErrorText(DecodeError::LineCheck), QStringLiteral("Motorola decode error."));
        QCOMPARE(DecodeErrorText(DecodeError::Overwrite), QStringLiteral("Motorola decode error."));
        QCOMPARE(DecodeErrorText(DecodeError::NotSRecord), QStringLiteral("File error."));
        QCOMPARE(DecodeErrorText(DecodeError::BadName), QStringLiteral("File name error."));
        QVERIFY(DecodeErrorText(DecodeError::Silent).isEmpty());
    }

    // Uses its own buffer so that only the four decodes below shape its state, and each depends on
    // the one before it.
    void decodeKeepsImagesBetweenFiles() {
        ProgrammerBuffer buffer;
        QCOMPARE(DecodeSRecordText(Lines({S2(0x010005, "\x0E")}), buffer).kind, FastImage::None);
        QCOMPARE(buffer.FastMain640Image[5], quint8(0x0E)); // no name record yet: the 640 KiB image
        QCOMPARE(
            DecodeSRecordText(Lines({NameRecord("tx300_1_m"), S2(0x010000, "\x01")}), buffer).kind,
            FastImage::Main512);
        // The figure from the last name record is stored in ImageNumber.
        QCOMPARE(buffer.ImageNumber, quint8(1));
        // A file without a name record goes into the image the last one chose, over its content.
        QCOMPARE(DecodeSRecordText(Lines({S2(0x010001, "\x02")}), buffer).kind, FastImage::Main512);
        QCOMPARE(buffer.FastMain512Image[0], quint8(0x01));
        QCOMPARE(buffer.FastMain512Image[1], quint8(0x02));
        // The next name record fills its image with 0xFF again.
        QCOMPARE(DecodeSRecordText(Lines({NameRecord("tx300_2_m")}), buffer).kind,
                 FastImage::Main512);
        QCOMPARE(buffer.FastMain512Image[0], quint8(0xFF));
        // Refilling with 0xFF touches only the image the name selects, so the earlier 640 KiB byte
        // survives.
        QCOMPARE(buffer.FastMain640Image[5], quint8(0x0E));
    }

    // A buffer built with the WithoutFastImages tag starts with empty images. The decoder must
    // give it the same full-size images a default buffer has, as the size check after the loop
    // confirms.
    void aBufferMadeWithoutFastImagesDecodesAsAnyOther() {
        ProgrammerBuffer lazy{ProgrammerBuffer::WithoutFastImages{}};
        QVERIFY(lazy.FastMain640Image.empty());
        ProgrammerBuffer full;
        for (const QByteArray& text : {Lines({S2(0x010005, "\x0E")}),
                                       Lines({NameRecord("tx300_1_m"), S2(0x010000, "\x01")})}) {
            QCOMPARE(DecodeSRecordText(text, lazy).kind, DecodeSRecordText(text, full).kind);
            QVERIFY(lazy.FastBootImage == full.FastBootImage);
            QVERIFY(lazy.FastMain512Image == full.FastMain512Image);
            QVERIFY(lazy.FastMain640Image == full.FastMain640Image);
        }
        QCOMPARE(lazy.FastMain640Image.size(), size_t(MemoryMap::FastMain640Size));
        QCOMPARE(lazy.FastMain640Image[5], quint8(0x0E));
        QCOMPARE(lazy.FastMain512Image[0], quint8(0x01));
    }

    // SixHex writes six upper-case figures, zero-padded, from the low 24 bits only: 0x1234567
    // becomes "234567". HexValue must read each text back to that masked value in either case.
    void addressTexts_data() {
        QTest::addColumn<qint64>("value");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero") << qint64(0) << "000000";
        QTest::addRow("padded") << qint64(0x9FFFF) << "09FFFF";
        QTest::addRow("device top") << qint64(0x1FFFFF) << "1FFFFF";
        QTest::addRow("cut to six") << qint64(0x1234567) << "234567";
    }
    void addressTexts() {
        QFETCH(qint64, value);
        QFETCH(QString, text);
        QCOMPARE(SixHex(value), text);
        QCOMPARE(HexValue(text), std::optional<qint64>(value & 0xFFFFFF));
        QCOMPARE(HexValue(text.toLower()), std::optional<qint64>(value & 0xFFFFFF));
    }
    void addressTextsRefused() {
        // HexValue refuses an empty text, a 0x prefix, a sign, an inner space and a
        // non-hexadecimal figure.
        for (const char* bad : {"", "0x10", "-1", "12 4", "G00000"})
            QVERIFY2(!HexValue(bad), bad);
    }

    // What an address field takes: up to six figures. A longer text is refused, never cut to
    // another address.
    void addressFieldValues_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qint64>("value"); ///< -1: refused
        QTest::addRow("six figures") << "1F0000" << qint64(0x1F0000);
        QTest::addRow("fewer, lower case") << "a0000" << qint64(0xA0000);
        QTest::addRow("seven figures") << "1F00000" << qint64(-1);
        QTest::addRow("leading zero makes seven") << "00A0000" << qint64(-1);
        QTest::addRow("empty") << "" << qint64(-1);
        QTest::addRow("not hexadecimal") << "0A000G" << qint64(-1);
    }
    void addressFieldValues() {
        QFETCH(QString, text);
        QFETCH(qint64, value);
        // A column value of -1 stands for a refusal, which AddressValue returns as nullopt.
        QCOMPARE(AddressValue(text), value < 0 ? std::nullopt : std::optional<qint64>(value));
    }

    // Device End stays below the top of flash, 0x200000.
    void deviceEnds_data() {
        // In these rows the end is start plus bufferEnd, refused once it passes 0x1FFFFF. 0x0A0000
        // + 0x15FFFF = 0x1FFFFF fits exactly. One byte further gives 0x200000, which is refused.
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("bufferEnd");
        QTest::addColumn<qint64>("end"); ///< -1: Out Range!
        QTest::addRow("largest bitmap at its usual place")
            << qint64(0x0A0000) << qint64(0x15FFFF) << qint64(0x1FFFFF);
        QTest::addRow("one byte further") << qint64(0x0A0001) << qint64(0x15FFFF) << qint64(-1);
        QTest::addRow("largest bitmap near the top")
            << qint64(0x1F0000) << qint64(0x15FFFF) << qint64(-1);
        QTest::addRow("last byte of flash") << qint64(0x1FFFFF) << qint64(0) << qint64(0x1FFFFF);
    }
    void deviceEnds() {
        QFETCH(qint64, start);
        QFETCH(qint64, bufferEnd);
        QFETCH(qint64, end);
        QCOMPARE(DeviceEndFor(start, 0, bufferEnd),
                 end < 0 ? std::nullopt : std::optional<qint64>(end));
    }

    // The read range: Device Start from 020000, both ends below 080000, each checked alone.
    void readBounds_data() {
        QTest::addColumn<ReadBound>("bound");
        QTest::addColumn<QString>("text");
        QTest::addColumn<ReadBoundFault>("fault");
        const ReadBound start = ReadBound::Start, end = ReadBound::End;
        const auto none = ReadBoundFault::None, notAddress = ReadBoundFault::NotAddress,
                   outOfRange = ReadBoundFault::OutOfRange;
        QTest::addRow("start at its lowest") << start << "020000" << none;
        QTest::addRow("start one below") << start << "01FFFF" << outOfRange;
        // The text "2" reads as 0x000002, which lies below the lowest start 0x020000. It is judged
        // by its value, not refused for being short.
        QTest::addRow("start short for 000002") << start << "2" << outOfRange;
        QTest::addRow("start at the top, lower case") << start << "07ffff" << none;
        QTest::addRow("start past the top") << start << "080000" << outOfRange;
        QTest::addRow("end at zero") << end << "000000" << none;
        QTest::addRow("end short for zero") << end << "0" << none;
        QTest::addRow("end at the top") << end << "07FFFF" << none;
        QTest::addRow("end past the top") << end << "080000" << outOfRange;
        QTest::addRow("end far past the top") << end << "1FFFFF" << outOfRange;
        // Seven figures are a NotAddress fault even when the value, 0x020000, would be in range.
        QTest::addRow("seven figures, never cut") << end << "0020000" << notAddress;
        QTest::addRow("empty") << start << "" << notAddress;
        QTest::addRow("not hexadecimal") << end << "02000G" << notAddress;
        QTest::addRow("with a sign") << start << "+20000" << notAddress;
    }
    void readBounds() {
        QFETCH(ReadBound, bound);
        QFETCH(QString, text);
        QTEST(CheckReadBound(bound, text), "fault");
    }

    // Zero gives an empty text. Otherwise a comma goes before every group of three figures counted
    // from the right.
    void byteCount_data() {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("text");
        QTest::addRow("zero gives nothing") << qint64(0) << "";
        QTest::addRow("one figure") << qint64(7) << "7";
        QTest::addRow("three figures") << qint64(999) << "999";
        QTest::addRow("four figures") << qint64(1000) << "1,000";
        QTest::addRow("example") << qint64(1234567) << "1,234,567";
        // 1,441,792 is 11264 blocks of 128 bytes, the same LargestFile count holdBlocks checks.
        QTest::addRow("largest file") << qint64(1441792) << "1,441,792";
        QTest::addRow("nine figures") << qint64(123456789) << "123,456,789";
    }
    void byteCount() {
        QFETCH(qint64, count);
        QTEST(ByteCountText(count), "text");
        // OpenedText wraps the count text with no space before "bytes". For zero it gives "File is
        // opened(bytes)".
        QCOMPARE(OpenedText(count),
                 QStringLiteral("File is opened(") + ByteCountText(count) + "bytes)");
    }

    // MotorolaNameTest sees at most the first 128 bytes of a file. These rows pass only when CR LF
    // lines inside that window include a name record naming a lower-case .out file.
    void motorolaNameTest_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<bool>("passes");
        const QByteArray name = Record('0', QByteArray("\x00\x00", 2) + "app.out");
        QTest::addRow("name record naming a .out file") << name + "\r\n" + S2(0, "\x01") << true;
        QTest::addRow("second line within 128 bytes") << S2(0, "\x01") + "\r\n" + name + "\r\n"
                                                      << true;
        // The carriage return sits at index 128, just outside the 128-byte view, so no line ends
        // inside it.
        QTest::addRow("no carriage return in 128 bytes") << QByteArray(128, '0') + "\r" << false;
        QTest::addRow("LF line ends only") << name + "\n" << false;
        QTest::addRow(".bin named") << Record('0', QByteArray("\x00\x00", 2) + "app.bin") + "\r\n"
                                    << false;
        QTest::addRow("upper-case .OUT")
            << Record('0', QByteArray("\x00\x00", 2) + "APP.OUT") + "\r\n"
            << false;
        // The rows show that a short or non-hexadecimal first line refuses the view even though a
        // proper name record follows. A well-formed S2 first line does not.
        QTest::addRow("carriage return before index 10") << QByteArray("S0\r") + name + "\r\n"
                                                         << false;
        QTest::addRow("non-hexadecimal pair before a later match")
            << QByteArray("S0ZZZZZZZZZZ\r") + name + "\r\n"
            << false;
    }
    void motorolaNameTest() {
        QFETCH(QByteArray, first);
        // Cuts the view to 128 bytes, or to the whole array when it is shorter, matching the
        // first128 field the classification receives.
        QTEST(MotorolaNameTest(QByteArrayView(first).first(qMin<qsizetype>(128, first.size()))),
              "passes");
    }

    // transport 1 is RS232 and 2 is ETHERNET, as the group comments mark. The format column is the
    // BufferFormat the proposal carries, even for refused files. start, end and bufferEnd are
    // six-figure texts.
    void classify_data() {
        QTest::addColumn<int>("transport");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("sevenBit");
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("headerLength");
        QTest::addColumn<QString>("path");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("format");
        QTest::addColumn<QString>("formatText");
        QTest::addColumn<QString>("start");
        QTest::addColumn<QString>("end");
        QTest::addColumn<QString>("bufferEnd");
        const int R = int(ProgramKind::Refused), M = int(ProgramKind::Motorola),
                  F = int(ProgramKind::Fast), B = int(ProgramKind::Bitmap),
                  S = int(ProgramKind::Setting);
        // RS232
        QTest::addRow("rs232 motorola")
            << 1 << 2 << true << 5000 << 0 << "/f/app.hex" << M << 1 << "Motorola Format."
            << "000000"
            << "1FFFFF"
            << "001387";
        QTest::addRow("rs232 text not .hex")
            << 1 << 2 << true << 1000 << 0 << "/f/a.bin" << R << 2 << ""
            << ""
            << ""
            << "";
        QTest::addRow("rs232 text without .out name")
            << 1 << 2 << true << 1000 << 0 << "/f/plain.hex" << R << 2 << ""
            << ""
            << ""
            << "";
        // Without a header a bitmap starts at 0x0A0000. 1000 bytes end at 0x0A0000 + 0x3E7 =
        // 0x0A03E7.
        QTest::addRow("rs232 bitmap 1,000 bytes")
            << 1 << 2 << false << 1000 << 0 << "/f/a.bin" << B << 2 << "Bitmap Format."
            << "0A0000"
            << "0A03E7"
            << "0003E7";
        // With a header, the start and end come from it. The end 0x2501FF is 0x150000 + 0x1FF +
        // 0x100000, as classify builds it.
        QTest::addRow("rs232 bitmap with header")
            << 1 << 2 << false << 0x200 << 0x200 << "/f/a.bin" << B << 2 << "Bitmap Format."
            << "150000"
            << "2501FF"
            << "0001FF";
        QTest::addRow("rs232 setting no header")
            << 1 << 2 << false << 0x10000 << 0 << "/f/a.txb" << S << 2 << "Setting File."
            << "090000"
            << "09FFFF"
            << "00FFFF";
        QTest::addRow("rs232 setting with header")
            << 1 << 2 << false << 0x10000 << 0x10000 << "/f/a.txb" << S << 2 << "Setting File."
            << "150000"
            << "25FFFF"
            << "00FFFF";
        // With the seven-bit flag false, a .hex file of exactly 0x10000 bytes is taken as a
        // setting file.
        QTest::addRow("rs232 binary .hex of 65,536 is a setting file")
            << 1 << 2 << false << 0x10000 << 0 << "/f/a.hex" << S << 2 << "Setting File."
            << "090000"
            << "09FFFF"
            << "00FFFF";
        // One byte short of 0x10000 is refused as a setting file.
        QTest::addRow("rs232 setting of 65,535")
            << 1 << 2 << false << 0xFFFF << 0 << "/f/a.txb" << R << 2 << ""
            << ""
            << ""
            << "";
        // ETHERNET
        QTest::addRow("net fast 64 KiB")
            << 2 << 1 << false << 0x10000 << 0 << "/f/a.hex" << F << 3 << "Fast Format."
            << "000000"
            << "1FFFFF"
            << "00FFFF";
        QTest::addRow("net fast 512 KiB")
            << 2 << 1 << false << 0x80000 << 0 << "/f/a.hex" << F << 3 << "Fast Format."
            << "000000"
            << "1FFFFF"
            << "07FFFF";
        QTest::addRow("net fast 640 KiB")
            << 2 << 1 << true << 0xA0000 << 0 << "/f/a.hex" << F << 3 << "Fast Format."
            << "000000"
            << "1FFFFF"
            << "09FFFF";
        QTest::addRow("net standard motorola")
            << 2 << 2 << false << 5000 << 0 << "/f/app.hex" << M << 1 << "Motorola Format."
            << "000000"
            << "1FFFFF"
            << "001387";
        // A refused network file in mode 2 leaves format 7, the value classify plants as left by
        // an earlier load. RS232 refusals report format 2 instead.
        QTest::addRow("net standard without .out name")
            << 2 << 2 << false << 5000 << 0 << "/f/plain.hex" << R << 7 << ""
            << ""
            << ""
            << "";
        QTest::addRow("net bitmap keeps format")
            << 2 << 2 << true << 1000 << 0 << "/f/a.bin" << B << 7 << "Bitmap Format."
            << "0A0000"
            << "0A03E7"
            << "0003E7";
        QTest::addRow("net setting")
            << 2 << 2 << false << 0x10000 << 0 << "/f/a.txb" << S << 7 << "Setting File."
            << "090000"
            << "09FFFF"
            << "00FFFF";
        QTest::addRow("net setting of 70,000")
            << 2 << 2 << false << 70000 << 0 << "/f/a.txb" << R << 7 << ""
            << ""
            << ""
            << "";
        QTest::addRow("net other extension")
            << 2 << 2 << false << 1000 << 0 << "/f/a.txt" << R << 7 << ""
            << ""
            << ""
            << "";
    }
    // Assembles the input as the preparation would. Each row's expectations depend on the invented
    // first line and header built here.
    void classify() {
        QFETCH(int, transport);
        QFETCH(int, mode);
        QFETCH(bool, sevenBit);
        QFETCH(int, length);
        QFETCH(int, headerLength);
        QFETCH(QString, path);
        const QByteArray named = Record('0', QByteArray("\x00\x00", 2) + "app.out") + "\r\n";
        // Paths containing "app" get a name record naming app.out. All others get 128 'S'
        // characters with no line end, which fail the name test.
        const QByteArray first = path.contains("app") ? named : QByteArray(128, 'S');
        PreparationInput in;
        in.TransportType = Transport(transport);
        in.TransferMode = SendMode(mode);
        in.SevenBitFlag = sevenBit;
        in.DataLength = length;
        if (headerLength) // a header whose end lies above the device top is proposed unchanged
            in.header = FileHeader{0x150000, 0x150000 + headerLength - 1 + 0x100000, headerLength};
        in.pathLower = path;
        in.first128 = first;
        in.BufferFormat = DataFormat(7); // what an earlier load left
        const ProgramProposal p = ClassifyProgram(in);
        QTEST(int(p.kind), "kind");
        QTEST(int(p.BufferFormat), "format");
        // A refused proposal carries no texts worth checking.
        if (p.kind == ProgramKind::Refused)
            return;
        QTEST(p.FormatText, "formatText");
        QTEST(p.DeviceStart, "start");
        QTEST(p.DeviceEnd, "end");
        QTEST(p.BufferEnd, "bufferEnd");
        // Only bitmap and setting proposals may be edited.
        QCOMPARE(p.editable, p.kind == ProgramKind::Bitmap || p.kind == ProgramKind::Setting);
    }

    // What the loaders, the special mode and the dump of a read all read files with.
    void readWholeFile_data() {
        // largest is the size bound passed to the read. Any file above it is refused with the same
        // text as a folder or a missing file.
        QTest::addColumn<QString>("what"); // a file with `content`, a folder, a missing file
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<qint64>("largest");
        QTest::addColumn<bool>("handles"); // false: no file handle is free
        QTest::addColumn<QString>("error");
        const qint64 largest = MemoryMap::LargestFile;
        QTest::addRow("whole file") << "file" << Bytes(300) << largest << true << "";
        QTest::addRow("empty file") << "file" << QByteArray() << largest << true << "";
        QTest::addRow("exactly the largest") << "file" << Bytes(1000) << qint64(1000) << true << "";
        QTest::addRow("one byte over the largest")
            << "file" << Bytes(1001) << qint64(1000) << true << "File Open Error";
        QTest::addRow("folder") << "folder" << QByteArray() << largest << true << "File Open Error";
        QTest::addRow("missing") << "missing" << QByteArray() << largest << true
                                 << "File Open Error";
        QTest::addRow("no free handle")
            << "file" << Bytes(300) << largest << false << "Please close on or more files.";
    }
    void readWholeFile() {
        QFETCH(QString, what);
        QFETCH(QByteArray, content);
        QFETCH(qint64, largest);
        QFETCH(bool, handles);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath("f.bin");
        if (what == "file") {
            // The QFile lives only in this block, so it is closed before the read begins.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            QCOMPARE(f.write(content), content.size());
        } else if (what == "folder") {
            // Creates a folder at the very path the read will open.
            QVERIFY(QDir().mkpath(path));
        }
        WholeFile read;
        {
            // The optional holds handles only for the no-handle row. It releases them at the end
            // of this scope, before the comparisons run.
            std::optional<AllHandlesTaken> taken;
            if (!handles)
                taken.emplace();
            read = ReadWholeFile(path, largest, MemoryMap::BlockSize);
        }
        QCOMPARE(read.error, error);
        // On any error nothing is kept: Read() is false and the bytes are empty.
        QCOMPARE(read.Read(), error.isEmpty());
        QCOMPARE(read.bytes, error.isEmpty() ? content : QByteArray());
    }

    // OpenFailure returns an empty text when the file opens, and otherwise one of the two
    // messages.
    void openForWriting_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("handles");
        QTest::addColumn<QString>("error");
        QTest::addRow("opens") << "out.hex" << true << "";
        // The subfolder is never created, so opening inside it fails.
        QTest::addRow("no such folder") << "no/such/out.hex" << true << "File Open Error";
        QTest::addRow("no free handle") << "out.hex" << false << "Please close on or more files.";
    }
    void openForWriting() {
        QFETCH(QString, name);
        QFETCH(bool, handles);
        QTemporaryDir dir;
        QSaveFile file(dir.filePath(name));
        QString error;
        {
            std::optional<AllHandlesTaken> taken;
            if (!handles)
                taken.emplace();
            error = OpenFailure(file, QIODevice::WriteOnly);
        }
        QTEST(error, "error");
        QCOMPARE(file.isOpen(), error.isEmpty());
        // Drops the save without committing, whether or not the open succeeded, so the temporary
        // folder receives no file.
        file.cancelWriting();
    }

    // The block layout: whole blocks, the last one padded with zeros even where the bytes came
    // in a larger allocation that still holds other data.
    void holdBlocks_data() {
        // blocks is the length rounded up to whole 128-byte blocks: 129 bytes need 2.
        QTest::addColumn<int>("length");
        QTest::addColumn<int>("blocks");
        QTest::addRow("nothing") << 0 << 0;
        QTest::addRow("one byte") << 1 << 1;
        QTest::addRow("one whole block") << 128 << 1;
        QTest::addRow("one byte into the second block") << 129 << 2;
        QTest::addRow("largest file") << MemoryMap::LargestFile << 11264;
    }
    void holdBlocks() {
        QFETCH(int, length);
        QFETCH(int, blocks);
        // Fills 300 bytes past the length with 0x7F. After the resize those bytes remain in the
        // allocation, so zero padding must be written, not taken over.
        QByteArray bytes(qsizetype(length) + 300, '\x7F');
        bytes.resize(length); // the tail stays in the allocation
        ProgrammerBuffer buffer;
        buffer.HoldBlocks(bytes);
        QCOMPARE(buffer.DataLength, length);
        QCOMPARE(buffer.BlockCount, blocks);
        QCOMPARE(MemoryMap::BlocksFor(length), blocks);
        QCOMPARE(buffer.data.size(), qsizetype(blocks) * 128);
        QCOMPARE(buffer.data.left(length), QByteArray(length, '\x7F'));
        // Everything after the data, up to the block boundary, must be zero.
        QCOMPARE(buffer.data.mid(length), QByteArray(buffer.data.size() - length, '\0'));
    }

    // A Fast image taken from a scratch decode brings its kind and number along: they name the
    // file the scale stores it under.
    void holdFastImage_data() {
        // length is the full size of the image the name selects, and it becomes DataLength.
        QTest::addColumn<QByteArray>("name");
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("length");
        QTest::addRow("boot") << QByteArray("tx300_1_b") << int(FastImage::Boot) << 0x10000;
        QTest::addRow("main of 512 KiB")
            << QByteArray("tx300_2_m") << int(FastImage::Main512) << 0x80000;
        QTest::addRow("main of 640 KiB")
            << QByteArray("tx300_7_m") << int(FastImage::Main640) << 0xA0000;
    }
    void holdFastImage() {
        QFETCH(QByteArray, name);
        QFETCH(int, kind);
        QFETCH(int, length);
        // Both addresses land at index 0x10: the boot image uses the address itself, and main
        // images subtract 0x010000.
        const int address = kind == int(FastImage::Boot) ? 0x000010 : 0x010010;
        ProgrammerBuffer scratch;
        const DecodeResult r =
            DecodeSRecordText(Lines({NameRecord(name), S2(address, "\x01\x02")}), scratch);
        QCOMPARE(int(r.kind), kind);
        ProgrammerBuffer buffer;
        // Copies from the scratch buffer the image of the given kind, together with its number.
        buffer.HoldFastImage(scratch, r.kind);
        QCOMPARE(int(buffer.FastImageKind), kind);
        // name[6] is the figure after "tx300_". For example, '2' - '0' gives image number 2.
        QCOMPARE(int(buffer.ImageNumber), name[6] - '0');
        QCOMPARE(buffer.DataLength, length);
        // Each image length is a multiple of 128, so the division is exact.
        QCOMPARE(buffer.BlockCount, length / 128);
        QCOMPARE(buffer.data.size(), qsizetype(length));
        // Indices 0x0E to 0x13: the two written bytes at 0x10 and 0x11 sit between bytes that
        // still hold the 0xFF fill.
        QCOMPARE(buffer.data.mid(0x0E, 6), QByteArray("\xFF\xFF\x01\x02\xFF\xFF"));
    }
};

// Builds a main function with a core application and no GUI that runs every private slot. The moc
// include supplies the Q_OBJECT code for a class declared in this source file.
QTEST_GUILESS_MAIN(ImageFormatsTest)
#include "tst_image_formats.moc"
