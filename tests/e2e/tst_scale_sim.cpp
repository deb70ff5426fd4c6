// The simulated scale as a separate process, driven over its real pseudo-terminal with packages
// built by the program's own package code: programming, reading, and the faults it can commit.
#include "Fakes.h"
#include "Patterns.h"
#include "ScaleSimProcess.h"
#include "platform/qt/QtEventLoop.h"
#include "platform/qt/QtSerialPort.h"
#include "serial/Packages.h"

#include <QtTest>

#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

namespace {

// Generous bounds: the scale answers in microseconds, but the test machine may be busy.
constexpr int kAnswerMs = 5000;

QByteArray ToBytes(const auto& array) {
    return QByteArray(reinterpret_cast<const char*>(array.data()), int(array.size()));
}

// Package `number` (from 1) of `data`, the last one padded with `pad`.
QByteArray Package(const QByteArray& data, int number, char pad = '\x5A') {
    QByteArray chunk = data.mid((number - 1) * 128, 128);
    chunk.append(QByteArray(128 - chunk.size(), pad));
    return ToBytes(DataPackage(number, reinterpret_cast<const quint8*>(chunk.constData())));
}

QByteArray Command(int code, const QString& first, const QString& second) {
    return ToBytes(*CommandPackage(code, first, second));
}

QByteArray Byte(quint8 b) {
    return QByteArray(1, char(b));
}

// One running simulator and the test's end of its line.
class Scale {
public:
    explicit Scale(const QStringList& options, const QByteArray& flashIn = {})
        : m_sim(options, flashIn) {
        const QString error = m_sim.Start(kAnswerMs);
        QVERIFY2(error.isEmpty(), qPrintable(error));
        const QByteArray path = QFile::encodeName(m_sim.TerminalPath());
        QVERIFY(path.startsWith("/dev/"));
        m_fd = ::open(path.constData(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        QVERIFY2(m_fd >= 0, path.constData());
        termios t{};
        tcgetattr(m_fd, &t);
        cfmakeraw(&t);
        tcsetattr(m_fd, TCSANOW, &t);
        m_ok = true;
    }
    ~Scale() {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    bool Ok() const { return m_ok; }

    void Send(const QByteArray& bytes) {
        QCOMPARE(::write(m_fd, bytes.constData(), size_t(bytes.size())), ssize_t(bytes.size()));
    }

    // Exactly n bytes, or fewer when nothing more comes within the bound.
    QByteArray Read(int n, int boundMs = kAnswerMs) {
        QByteArray got;
        while (got.size() < n) {
            pollfd p{m_fd, POLLIN, 0};
            if (::poll(&p, 1, boundMs) <= 0)
                break;
            char buffer[4096];
            const ssize_t k = ::read(m_fd, buffer, size_t(qMin<int>(n - got.size(), 4096)));
            if (k <= 0)
                break;
            ++reads;
            got.append(buffer, int(k));
        }
        return got;
    }
    // Whatever arrives within a short window (the scale answers at once when it answers).
    QByteArray Listen(int windowMs = 400) { return Read(1 << 20, windowMs); }

    // Stops the simulator the way the demo does and returns its saved flash image.
    QByteArray StopAndFlash() { return m_sim.Stop(kAnswerMs) ? m_sim.SavedFlash() : QByteArray(); }
    QByteArray SavedFlash() const { return m_sim.SavedFlash(); }

    int reads = 0;

private:
    ScaleSimProcess m_sim;
    int m_fd = -1;
    bool m_ok = false;
};

constexpr int kFlash = 2 * 1024 * 1024;
const QByteArray kAck = Byte(Ctl::ACK), kNak = Byte(Ctl::NAK), kCan = Byte(Ctl::CAN),
                 kEot = Byte(Ctl::EOT), kEsc = Byte(Ctl::ESC);

// Reads one 132-byte frame and checks it as the reader does; returns its 128 data bytes.
QByteArray TakeFrame(Scale& scale, int expectedSeq) {
    const QByteArray f = scale.Read(132);
    if (f.size() != 132 || quint8(f[0]) != Ctl::SOH)
        return "bad frame: " + f.left(8).toHex();
    std::array<quint8, 132> rx{};
    std::copy(f.begin() + 1, f.end(), rx.begin());
    if (!FrameIsGood(rx) || rx[0] != expectedSeq)
        return "frame not good or out of sequence";
    return f.mid(3, 128);
}

} // namespace

class ScaleSimTest : public QObject {
    Q_OBJECT
private slots:
    void programsTheFlash_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("start");
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("flashAt");
        QTest::addColumn<int>("written"); // bytes that must change
        QTest::addRow("code 1, last package padded") << 1 << "0A0000" << 300 << 0xA0000 << 300;
        QTest::addRow("code 1, across the sequence wrap")
            << 1 << "1F0000" << 200 * 128 << 0x1F0000 << 200 * 128;
        // Code 0 carries no count, so whole packages go in, padding included.
        QTest::addRow("code 0 from address 0") << 0 << "" << 300 << 0 << 384;
    }
    void programsTheFlash() {
        QFETCH(int, code);
        QFETCH(QString, start);
        QFETCH(int, size);
        QFETCH(int, flashAt);
        QFETCH(int, written);
        Scale scale({});
        QVERIFY(scale.Ok());
        const QByteArray data = Pattern(size, size);
        scale.Send(Command(code, start, QString::number(size, 16)));
        QCOMPARE(scale.Read(1), kNak);
        const int packages = (size + 127) / 128;
        for (int n = 1; n <= packages; ++n) {
            scale.Send(Package(data, n));
            QCOMPARE(scale.Read(1), kAck);
        }
        scale.Send(kEot);
        QCOMPARE(scale.Read(1), kAck);
        // Saved before the ACK of EOT went out: the file is complete now.
        const QByteArray flash = scale.SavedFlash();
        QCOMPARE(flash.size(), kFlash);
        QByteArray expected(kFlash, '\xFF');
        QByteArray padded = data + QByteArray(packages * 128 - size, '\x5A');
        expected.replace(flashAt, written, padded.left(written));
        QVERIFY(flash == expected);
    }

    void repeatedPackageIsAcknowledgedButNotWrittenAgain() {
        Scale scale({});
        QVERIFY(scale.Ok());
        const QByteArray data = Pattern(256, 1), other = Pattern(256, 2);
        scale.Send(Command(1, "020000", "100"));
        QCOMPARE(scale.Read(1), kNak);
        scale.Send(Package(data, 1));
        QCOMPARE(scale.Read(1), kAck);
        scale.Send(Package(other, 1)); // same sequence, other bytes: a repeat all the same
        QCOMPARE(scale.Read(1), kAck);
        scale.Send(Package(data, 2));
        QCOMPARE(scale.Read(1), kAck);
        scale.Send(kEot);
        QCOMPARE(scale.Read(1), kAck);
        QCOMPARE(scale.SavedFlash().mid(0x20000, 256), data);
    }

    void damagedInputIsRefused_data() {
        QTest::addColumn<QByteArray>("bad");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray good = Package(Pattern(128, 3), 1);
        QByteArray crc = good, copy = good;
        crc[131] = char(crc[131] ^ 0x01);
        copy[2] = char(0x7E); // "the same number again", not a complement
        QTest::addRow("wrong CRC") << crc << kNak;
        QTest::addRow("sequence copy differs") << copy << kNak;
        QTest::addRow("package out of sequence") << Package(Pattern(384, 3), 3) << kCan;
        QByteArray command = Command(1, "020000", "80");
        command[8] = char(command[8] + 1);
        QTest::addRow("command package with a bad checksum") << command << QByteArray();
        QTest::addRow("noise between packages") << QByteArray("\x00\x7F\x42", 3) << QByteArray();
    }
    void damagedInputIsRefused() {
        QFETCH(QByteArray, bad);
        QFETCH(QByteArray, answer);
        Scale scale({});
        QVERIFY(scale.Ok());
        const bool isCommand = quint8(bad[0]) == Ctl::STX;
        if (!isCommand) {
            scale.Send(Command(1, "020000", "80"));
            QCOMPARE(scale.Read(1), kNak);
        }
        scale.Send(bad);
        QCOMPARE(scale.Listen(), answer);
        if (answer == kCan)
            return; // the operation is over
        // The line is still usable: the good package or command goes through.
        if (isCommand) {
            scale.Send(Command(1, "020000", "80"));
            QCOMPARE(scale.Read(1), kNak);
        }
        scale.Send(Package(Pattern(128, 3), 1));
        QCOMPARE(scale.Read(1), kAck);
    }

    void survivesAFloodOfNoise() {
        Scale scale({});
        QVERIFY(scale.Ok());
        const QByteArray noise = Pattern(64 * 1024, 10);
        for (int pos = 0; pos < noise.size(); pos += 4096) {
            scale.Send(noise.mid(pos, 4096));
            scale.Listen(0); // whatever the noise provoked is not read back into the next round
        }
        // Past the partial-package time-out nothing of the noise is left half collected.
        scale.Listen(1000);
        const QByteArray data = Pattern(128, 11);
        scale.Send(Command(1, "050000", "80"));
        QCOMPARE(scale.Read(1), kNak);
        scale.Send(Package(data, 1));
        QCOMPARE(scale.Read(1), kAck);
        scale.Send(kEot);
        QCOMPARE(scale.Read(1), kAck);
        QCOMPARE(scale.SavedFlash().mid(0x50000, 128), data);
    }

    void tornPackageIsDroppedAndAskedForAgain() {
        Scale scale({});
        QVERIFY(scale.Ok());
        const QByteArray data = Pattern(128, 4);
        scale.Send(Command(1, "030000", "80"));
        QCOMPARE(scale.Read(1), kNak);
        scale.Send(Package(data, 1).left(60));
        QCOMPARE(scale.Read(1), kNak); // after its partial-package time-out
        scale.Send(Package(data, 1));
        QCOMPARE(scale.Read(1), kAck);
        scale.Send(kEot);
        QCOMPARE(scale.Read(1), kAck);
        QCOMPARE(scale.SavedFlash().mid(0x30000, 128), data);
    }

    void readsTheFlash() {
        const QByteArray flash = Pattern(kFlash, 5);
        Scale scale({}, flash);
        QVERIFY(scale.Ok());
        // 0x2C0 bytes: five full frames and a sixth that runs on into the flash beyond the count.
        scale.Send(Command(17, "020000", "0002C0"));
        QCOMPARE(scale.Listen(), QByteArray()); // a read starts with the reader's NAK
        scale.Send(kNak);
        QByteArray got;
        for (int n = 1; n <= 6; ++n) {
            const QByteArray data = TakeFrame(scale, n);
            QCOMPARE(data.size(), 128);
            if (n == 3) { // asked for again: the same frame comes back
                scale.Send(kNak);
                QCOMPARE(TakeFrame(scale, n), data);
            }
            got += data;
            scale.Send(kAck);
        }
        QCOMPARE(got, flash.mid(0x20000, 6 * 128));
        QCOMPARE(scale.Read(1), kEot);
        scale.Send(kNak); // EOT is repeated until acknowledged
        QCOMPARE(scale.Read(1), kEot);
        scale.Send(kAck);
        scale.Send(kAck); // the reader's second ACK finds the scale idle
        QCOMPARE(scale.Listen(), QByteArray());
        QCOMPARE(scale.StopAndFlash(), flash); // reading changes nothing
    }

    void programmingFaults_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QList<QByteArray>>("answers"); // to packages 1, 2, 2 again, ...
        QTest::addColumn<bool>("complete");
        QTest::addRow("NAK the first 3 tries of package 2")
            << QStringList{"--nak", "2:3"} << QList<QByteArray>{kAck, kNak, kNak, kNak, kAck, kAck}
            << true;
        QTest::addRow("ESC, then NAK, before package 2")
            << QStringList{"--esc", "2:100"} << QList<QByteArray>{kAck, kEsc + kNak, kAck, kAck}
            << true;
        QTest::addRow("CAN at package 2")
            << QStringList{"--can", "2"} << QList<QByteArray>{kAck, kCan} << false;
        QTest::addRow("line error on the ACK of package 2")
            << QStringList{"--line-error", "2"} << QList<QByteArray>{kAck, Byte(0x00), kAck, kAck}
            << true;
    }
    void programmingFaults() {
        QFETCH(QStringList, options);
        QFETCH(QList<QByteArray>, answers);
        QFETCH(bool, complete);
        Scale scale(options);
        QVERIFY(scale.Ok());
        const QByteArray data = Pattern(3 * 128, 6);
        scale.Send(Command(1, "040000", "180"));
        QCOMPARE(scale.Read(1), kNak);
        // Stop and wait: send the next package after an ACK, the same one otherwise.
        int n = 1;
        for (const QByteArray& answer : answers) {
            scale.Send(Package(data, n));
            QCOMPARE(scale.Read(answer.size()).toHex(), answer.toHex());
            if (answer == kAck)
                ++n;
        }
        if (!complete) {
            QCOMPARE(scale.Listen(), QByteArray());
            QCOMPARE(scale.SavedFlash().mid(0x40000, 128), data.left(128));
            QCOMPARE(scale.SavedFlash().mid(0x40080, 256), QByteArray(256, '\xFF'));
            return;
        }
        QCOMPARE(n, 4);
        scale.Send(kEot);
        QCOMPARE(scale.Read(1), kAck);
        QCOMPARE(scale.SavedFlash().mid(0x40000, data.size()), data);
    }

    void commandFaults() {
        {
            Scale silent({"--silent"});
            QVERIFY(silent.Ok());
            silent.Send(Command(1, "020000", "80"));
            QCOMPARE(silent.Listen(), QByteArray());
            silent.Send(Command(1, "020000", "80"));
            QCOMPARE(silent.Listen(), QByteArray());
        }
        Scale slow({"--ignore-commands", "2"});
        QVERIFY(slow.Ok());
        for (int i = 0; i < 2; ++i) {
            slow.Send(Command(1, "020000", "80"));
            QCOMPARE(slow.Listen(), QByteArray());
        }
        slow.Send(Command(1, "020000", "80"));
        QCOMPARE(slow.Read(1), kNak);

        Scale deaf({"--ignore-eot", "2"});
        QVERIFY(deaf.Ok());
        deaf.Send(Command(1, "020000", "80"));
        QCOMPARE(deaf.Read(1), kNak);
        deaf.Send(Package(Pattern(128, 9), 1));
        QCOMPARE(deaf.Read(1), kAck);
        for (int i = 0; i < 2; ++i) {
            deaf.Send(kEot);
            QCOMPARE(deaf.Listen(), QByteArray());
        }
        deaf.Send(kEot);
        QCOMPARE(deaf.Read(1), kAck);

        Scale late({"--delay", "1500"});
        QVERIFY(late.Ok());
        late.Send(Command(1, "020000", "80"));
        QCOMPARE(late.Listen(), QByteArray());
        QCOMPARE(late.Read(1), kNak);
    }

    void readFaults_data() {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("what");
        QTest::addRow("corrupt frame 2 twice")
            << QStringList{"--corrupt-frame", "2:2"} << "corrupt";
        QTest::addRow("repeat frame 2") << QStringList{"--repeat-frame", "2"} << "repeat";
        QTest::addRow("reorder frame 2") << QStringList{"--reorder-frame", "2"} << "reorder";
        QTest::addRow("frame 2 stops short") << QStringList{"--short-frame", "2"} << "short";
        QTest::addRow("CAN at frame 2") << QStringList{"--can", "2"} << "can";
        QTest::addRow("line error at frame 2") << QStringList{"--line-error", "2"} << "line";
    }
    void readFaults() {
        QFETCH(QStringList, options);
        QFETCH(QString, what);
        const QByteArray flash = Pattern(kFlash, 7);
        Scale scale(options, flash);
        QVERIFY(scale.Ok());
        scale.Send(Command(17, "020000", "000180")); // three frames
        scale.Send(kNak);
        QCOMPARE(TakeFrame(scale, 1), flash.mid(0x20000, 128));
        scale.Send(kAck);
        if (what == "corrupt") {
            for (int i = 0; i < 2; ++i) {
                QCOMPARE(TakeFrame(scale, 2), QByteArray("frame not good or out of sequence"));
                scale.Send(kNak);
            }
        } else if (what == "repeat") {
            QCOMPARE(TakeFrame(scale, 2), flash.mid(0x20080, 128));
            scale.Send(kAck);
        } else if (what == "reorder") {
            QCOMPARE(TakeFrame(scale, 3), flash.mid(0x20100, 128));
            scale.Send(kNak); // a reader that asks again gets the right frame
        } else if (what == "short") {
            QCOMPARE(scale.Read(132, 600).size(), 100);
            scale.Send(kNak);
        } else if (what == "can") {
            QCOMPARE(scale.Read(1), kCan);
            scale.Send(kNak);
            QCOMPARE(scale.Listen(), QByteArray()); // the read is over
            return;
        } else if (what == "line") {
            const QByteArray f = scale.Read(132);
            QCOMPARE(f.size(), 132);
            QCOMPARE(int(f[0]), 0);
            scale.Send(kNak);
        }
        QCOMPARE(TakeFrame(scale, 2), flash.mid(0x20080, 128));
        scale.Send(kAck);
        QCOMPARE(TakeFrame(scale, 3), flash.mid(0x20100, 128));
        scale.Send(kAck);
        QCOMPARE(scale.Read(1), kEot);
        scale.Send(kAck);
    }

    void splitsFramesAcrossWrites() {
        const QByteArray flash = Pattern(kFlash, 8);
        Scale scale({"--split", "100:1000"}, flash);
        QVERIFY(scale.Ok());
        scale.Send(Command(17, "020000", "000080"));
        scale.Send(kNak);
        // The first piece is on its own for a second; the reader sees it before the rest.
        QCOMPARE(TakeFrame(scale, 1), flash.mid(0x20000, 128));
        QVERIFY2(scale.reads >= 2, "the frame came in one piece");
    }

    // The program's own port code on the link the demo uses: byte-by-byte writes, drained output
    // before each package, replies and frames delivered as line events.
    void programsAndReadsThroughTheRealPort() {
        QTemporaryDir dir;
        const QString link = dir.filePath("scale");
        ScaleSimProcess sim({"--link", link, "--split", "50:20"});
        const QString error = sim.Start();
        QVERIFY2(error.isEmpty(), qPrintable(error));
        MemorySettingsStore store;
        store.values.insert(MemorySettingsStore::Key("Flashkit", "Ports", "Com1"), link);
        QtSerialPort port(store);
        QtEventLoop loop;
        QtClock steady;
        port.SetPortNumber(1);
        QCOMPARE(port.SetSettings("38400,n,8,1"), QString());
        QCOMPARE(port.Open(), QString());
        QByteArray received;
        port.OnLineEvent = [&](int code) {
            if (code == LineEvent::Receive)
                received += port.ReadAll();
        };
        // Events wake the wait at once; the bound only turns a lost answer into a failure.
        QElapsedTimer clock;
        const auto waitFor = [&](int n) {
            clock.start();
            loop.WaitUntil([&] { return received.size() >= n || clock.elapsed() > kAnswerMs; },
                           100);
            const QByteArray got = received.left(n);
            received.remove(0, n);
            return got;
        };
        const auto send = [&](const QByteArray& bytes) {
            WaitOutputDrained(port, loop, steady);
            for (char b : bytes)
                SendByte(port, quint8(b));
        };

        const QByteArray data = Pattern(5 * 128 + 17, 12);
        QVERIFY(
            BuildCommandPackage(port, loop, steady, 1, "0B0000", QString::number(data.size(), 16)));
        QCOMPARE(waitFor(1), kNak);
        for (int n = 1; n <= 6; ++n) {
            send(Package(data, n));
            QCOMPARE(waitFor(1), kAck);
        }
        send(kEot);
        QCOMPARE(waitFor(1), kAck);
        QCOMPARE(sim.SavedFlash().mid(0xB0000, data.size()), data);
        QCOMPARE(sim.SavedFlash().at(0xB0000 + data.size()), '\xFF');

        QVERIFY(BuildCommandPackage(port, loop, steady, 17, "0B0000", "000280"));
        send(kNak);
        QByteArray back;
        for (int n = 1; n <= 5; ++n) {
            const QByteArray frame = waitFor(132); // arrives in pieces of 50 bytes
            QCOMPARE(frame.size(), 132);
            std::array<quint8, 132> rx{};
            std::copy(frame.begin() + 1, frame.end(), rx.begin());
            QVERIFY(FrameIsGood(rx));
            QCOMPARE(int(rx[0]), n);
            back += frame.mid(3, 128);
            send(kAck);
        }
        QCOMPARE(waitFor(1), kEot);
        send(kAck);
        QCOMPARE(back, data.left(5 * 128));
        port.Close();
    }
};

QTEST_GUILESS_MAIN(ScaleSimTest)
#include "tst_scale_sim.moc"
