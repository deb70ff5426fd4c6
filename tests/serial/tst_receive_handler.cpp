// The receive handler in simulated time: replies, frames across notifications, line errors.
#include "FakeHost.h"
#include "SimulatedScale.h"
#include "TestRig.h"
#include "serial/Packages.h"
#include "serial/SerialSession.h"

#include <QtTest>

namespace {

// Members are built in declaration order, and that order matters here: host is handed rig.loop,
// session is handed the rig's platform and serial port plus app, rx and host, and handler is a
// reference into session, so none of them may be moved above what they use.
struct Fixture {
    TestRig rig;
    AppState app;
    RxState rx;
    FakeHost host{rig.loop};
    SerialSession session{rig.platform.Basic(), rig.serial, app, rx, host};
    ReceiveHandler& handler = session.Receiver();
    // Count the calls to the handler's EndProgram and Beep hooks that the constructor installs, so
    // tests can check that each fires exactly as often as expected.
    int ended = 0;
    int beeps = 0;

    Fixture() {
        // The port starts open; fatalLineEventsEndTheProgram compares open with !portClosed, which
        // only shows a close if it began true.
        rig.serial.open = true;
        handler.EndProgram = [this] { ++ended; };
        handler.Beep = [this] { ++beeps; };
        rig.loop.SetGuard(60'000);
    }
};

/// Data frame `number` as the scale sends it, carrying fill, fill + 1, ...
QByteArray DataFrame(int number, quint8 fill) {
    // Each of the 128 data bytes is fill + i, cut to a char, so fill 0x30 gives 0x30 up to 0xAF
    // and a high fill wraps past 0xFF.
    QByteArray data(128, '\0');
    for (int i = 0; i < 128; ++i)
        data[i] = char(fill + i);
    return SimulatedScale::DataFrame(number, data);
}

// Copies the first count bytes of RxFrame for comparison; count must not exceed the size of
// RxFrame.
QByteArray FrameBytes(const RxState& rx, int count) {
    return QByteArray(reinterpret_cast<const char*>(rx.RxFrame.data()), count);
}

} // namespace

class ReceiveHandlerTest : public QObject {
    Q_OBJECT
private slots:
    // Each row: the chunks the line delivers, one notification each, 50 ms apart.
    void chunks_data() {
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<int>("code");
        // The expected Recorded() count, which must also equal the number of notifications after
        // which RxArrived was found set.
        QTest::addColumn<int>("receptions");
        QTest::addColumn<QByteArray>("frame"); ///< expected RxFrame start (empty: not checked)

        // The rows split this frame as 40 + 92 and 1 + 1 + 130, so it is 132 bytes long; RxFrame
        // is compared with frame.mid(1), so its leading byte is not stored.
        const QByteArray frame = DataFrame(7, 0x30);
        QTest::addRow("a single ACK")
            << QList<QByteArray>{QByteArray::fromHex("06")} << 0x06 << 1 << QByteArray();
        // Both bytes arrive in one notification, yet only the first becomes RxCode and only one
        // reception is counted.
        QTest::addRow("NAK and ACK together: the ACK is lost")
            << QList<QByteArray>{QByteArray::fromHex("1506")} << 0x15 << 1 << QByteArray();
        QTest::addRow("frame in one notification")
            << QList<QByteArray>{frame} << 1 << 1 << frame.mid(1);
        QTest::addRow("frame as 40 + 92 bytes")
            << QList<QByteArray>{frame.left(40), frame.mid(40)} << 1 << 1 << frame.mid(1);
        QTest::addRow("frame as 1 + 1 + 130 bytes")
            << QList<QByteArray>{frame.left(1), frame.mid(1, 1), frame.mid(2)} << 1 << 1
            << frame.mid(1);
        // The trailing 06 15 aa arrive in the same notification as the frame's end; they neither
        // replace RxCode 1 nor add a reception.
        QTest::addRow("frame with bytes after it: dropped")
            << QList<QByteArray>{frame.left(100), frame.mid(100) + QByteArray::fromHex("0615aa")}
            << 1 << 1 << frame.mid(1);
        QTest::addRow("short frame as 3 + 6 bytes")
            << QList<QByteArray>{QByteArray::fromHex("021122"), QByteArray::fromHex("334455667788")}
            << 1 << 1 << QByteArray::fromHex("1122334455667788");
        // The same two replies in separate notifications give two receptions, and the later one is
        // left in RxCode.
        QTest::addRow("two replies, two receptions")
            << QList<QByteArray>{QByteArray::fromHex("15"), QByteArray::fromHex("06")} << 0x06 << 2
            << QByteArray();
        // A reply after a completed frame changes RxCode to 0x04 but leaves the frame's bytes in
        // RxFrame.
        QTest::addRow("frame then a reply")
            << QList<QByteArray>{frame.left(60), frame.mid(60), QByteArray::fromHex("04")} << 0x04
            << 2 << frame.mid(1);
    }
    void chunks() {
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(int, code);
        QFETCH(int, receptions);
        QFETCH(QByteArray, frame);
        Fixture f;
        // Clearing RxArrived after each look makes its size count separate raisings of the flag,
        // not just the final state.
        QList<int> arrivedAt; // reception count each time RxArrived was seen set, then cleared
        for (const QByteArray& chunk : chunks) {
            f.rig.serial.Inject(chunk);
            f.rig.loop.Advance(50);
            if (f.rx.RxArrived) {
                arrivedAt << f.handler.Recorded();
                f.rx.RxArrived = false;
            }
        }
        QCOMPARE(f.handler.Recorded(), receptions);
        QCOMPARE(int(f.rx.RxCode), code);
        QCOMPARE(arrivedAt.size(), receptions);
        QVERIFY(!f.handler.Collecting());
        if (!frame.isEmpty())
            QCOMPARE(FrameBytes(f.rx, frame.size()).toHex(), frame.toHex());
        // frame.mid(1) is at most 131 bytes, so index 131 is the first byte past the longest
        // stored frame.
        QCOMPARE(f.rx.RxFrame[131], quint8(0)); // never written past index 130
        // After any traffic the status timer is running; the line-event tests below check the same
        // for harmless events.
        QVERIFY(f.host.timer2->Enabled());
    }

    void partialFrameIsNotRecordedBeforeItCompletes() {
        Fixture f;
        const QByteArray frame = DataFrame(1, 0);
        // The noise byte sets RxArrived, and the test deliberately leaves it set.
        f.rig.serial.Inject(QByteArray::fromHex("41")); // noise, recorded and left there
        f.rig.loop.Advance(10);
        QVERIFY(f.rx.RxArrived);
        f.rig.serial.Inject(frame.left(40));
        f.rig.loop.Advance(10);
        // The flag is false here although the test never cleared it, so starting a frame clears
        // it, and RxCode stays at SOH until the last byte arrives.
        QVERIFY(!f.rx.RxArrived);
        QVERIFY(f.handler.Collecting());
        QCOMPARE(int(f.rx.RxCode), int(Ctl::SOH));
        f.rig.serial.Inject(frame.mid(40, 50));
        f.rig.loop.Advance(10);
        QVERIFY(!f.rx.RxArrived);
        f.rig.serial.Inject(frame.mid(90));
        f.rig.loop.Advance(10);
        QVERIFY(f.rx.RxArrived);
        QCOMPARE(int(f.rx.RxCode), 1);
        // Two receptions: the noise byte and the completed frame.
        QCOMPARE(f.handler.Recorded(), 2);
    }

    // The frame stops after 100 of its 132 bytes; retries are counted against LastRetryTime while
    // it stays incomplete, still under way at 15 s with at least 14, then given up by 20 s at 16
    // with nothing recorded.
    void frameThatStopsIsAbandonedWhenRetriesRunOut() {
        Fixture f;
        f.rig.loop.SetSteadyBase(500);
        f.app.LastRetryTime = f.rig.loop.Seconds();
        f.rig.serial.Inject(DataFrame(1, 0).left(100));
        f.rig.loop.Advance(15'000);
        QVERIFY(f.handler.Collecting());
        QVERIFY(!f.app.RetryGiveUp);
        QVERIFY(f.app.RetryCount >= 14);
        f.rig.loop.Advance(5'000);
        QVERIFY(!f.handler.Collecting());
        QVERIFY(f.app.RetryGiveUp);
        QCOMPARE(f.app.RetryCount, qint16(16));
        QVERIFY(!f.rx.RxArrived);
        QCOMPARE(f.handler.Recorded(), 0);
        // The next notification starts afresh.
        f.app.RetryGiveUp = false;
        f.rig.serial.Inject(QByteArray::fromHex("06"));
        f.rig.loop.Advance(10);
        QVERIFY(f.rx.RxArrived);
        QCOMPARE(int(f.rx.RxCode), 0x06);
    }

    void harmlessLineEventsOnlyRestartTheStatusTimer_data() {
        QTest::addColumn<int>("code");
        for (int code : {1, 3, 4, 5, 6, 7, 1001, 1002, 1003, 1006, 1007, 1008, 1009, 1010, 1011})
            QTest::addRow("%d", code) << code;
    }
    // Each harmless event leaves the port open, the program running, no dialog and no reception;
    // the status text is unchanged because one simulated millisecond is far short of Timer2's
    // tick.
    void harmlessLineEventsOnlyRestartTheStatusTimer() {
        QFETCH(int, code);
        Fixture f;
        f.host.SetStatus("Status: something");
        f.rig.serial.InjectEvent(code);
        f.rig.loop.Advance(1);
        QVERIFY(f.host.timer2->Enabled());
        QVERIFY(f.rig.serial.open);
        QVERIFY(!f.rx.RxArrived);
        QCOMPARE(f.ended, 0);
        QVERIFY(f.rig.dialogs.shown.isEmpty());
        QCOMPARE(f.host.status, QStringLiteral("Status: something"));
    }

    void fatalLineEventsEndTheProgram_data() {
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("portClosed");
        // Only 1004 closes the port; the unknown codes, even 4711, end the program but leave the
        // port open.
        QTest::addRow("framing error") << 1004 << "Frame Error.Program will be terminated." << true;
        QTest::addRow("unknown code") << 1005 << "Unknow Error" << false;
        QTest::addRow("unknown large code") << 4711 << "Unknow Error" << false;
    }
    void fatalLineEventsEndTheProgram() {
        QFETCH(int, code);
        QFETCH(QString, text);
        QFETCH(bool, portClosed);
        Fixture f;
        f.app.BusyFlag = true;
        f.rig.serial.InjectEvent(code);
        f.rig.loop.Advance(1);
        QCOMPARE(f.rig.serial.open, !portClosed);
        QCOMPARE(f.rig.dialogs.Texts(), QStringList{text});
        QCOMPARE(f.rig.dialogs.shown[0].icon, MsgIcon::Exclamation);
        QCOMPARE(f.rig.dialogs.shown[0].title, QStringLiteral("Flashkit"));
        QCOMPARE(f.host.status, "Status: " + text);
        QCOMPARE(f.beeps, 1);
        QVERIFY(!f.app.BusyFlag);
        QVERIFY(f.app.RetryGiveUp); // a transfer underneath ends at its next look
        QCOMPARE(f.ended, 1);
        // Events that still arrive while the window closes do not repeat it all.
        f.rig.serial.InjectEvent(LineEvent::Receive);
        f.rig.serial.InjectEvent(code);
        f.rig.loop.Advance(1);
        QCOMPARE(f.rig.dialogs.shown.size(), 1);
        QCOMPARE(f.ended, 1);
    }

    void floodsOfNoiseNeverOverrunTheFrame() {
        Fixture f;
        // A fixed seed makes every run inject the same 2000 chunks of 1 to 399 bytes.
        QRandomGenerator rng(42);
        for (int i = 0; i < 2000; ++i) {
            QByteArray chunk(int(rng.bounded(1, 400)), Qt::Uninitialized);
            for (char& c : chunk)
                c = char(rng.bounded(256));
            // Every seventh chunk starts with SOH, so frame collection keeps starting in the
            // middle of noise.
            if (i % 7 == 0)
                chunk[0] = char(Ctl::SOH);
            f.rig.serial.Inject(chunk);
            f.rig.loop.Advance(3);
        }
        QCOMPARE(f.rx.RxFrame[131], quint8(0));
        QVERIFY(f.handler.Recorded() > 0);
    }
};

// Runs without a GUI application; the moc include is required because Q_OBJECT is declared in this
// .cpp.
QTEST_GUILESS_MAIN(ReceiveHandlerTest)
#include "tst_receive_handler.moc"
